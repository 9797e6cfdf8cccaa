// Tirnelo as a panel sees it: the real program on a private session bus, a
// panel of the test's own that reads and clicks its menu, and a camera
// service of the test's own with the real Tirnelo extension.
#include "TrayPanel.h"

#include "FormatCatalog.h"
#include "platform/camera/common/Paths.h"
#include "platform/camera/tools/PngFiles.h"
#include "platform/settings/BuildSettings.h"
#include "tests/support/CameraServiceSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/MuteCameraService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::eventually;
using tirnelo::testing::MenuEntry;
using tirnelo::testing::TrayPanel;

// The status texts exactly as the menu shows them; they are compared whole, down to the
// single-character ellipsis.
const std::string kNotInstalled = "Not installed";
const std::string kActivating = "Activating…";
const std::string kNeedsApproval = "Waiting for approval in Camera Extensions";
const std::string kActive = "Active";
const std::string kServiceUnavailable = "Camera service not running";

std::string extensionIdentifier()
{
    return platform::build::cameraBundleId(".Extension");
}

// Runs the real program against a private service, bus and panel. A test calls startSession first,
// then startTirnelo, which needs the bus address and the panel. The panel is declared after the
// session and so destroyed before it, closing its connection ahead of the session that holds the
// bus process.
class TirneloTray : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test's body from running.
        if (!getenv("DISPLAY") || !*getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display: run under scripts/with-session.sh";
    }

    // A camera service, a private bus and the panel, before any tirnelo.
    void startSession(const std::vector<std::string> &serviceArguments = {"--auto-approve"},
                      testsupport::CameraServiceSession::Start start = testsupport::CameraServiceSession::Start::now)
    {
        session_.emplace(serviceArguments, start);
        gchar *daemon = g_find_program_in_path("dbus-daemon");
        ASSERT_TRUE(daemon) << "dbus-daemon is not installed";
        const std::string daemonPath = daemon;
        g_free(daemon);
        // With --nofork the daemon stays the session's own child process, and --print-address=1
        // makes it write its address to standard output. The socket goes into the session's
        // directory.
        auto &bus = session_->start("dbus", {daemonPath, "--session", "--nofork", "--nopidfile",
                                             "--print-address=1",
                                             "--address=unix:dir=" + session_->directory().string()});
        // The address is complete once its line has ended; reading it earlier could cut it short.
        ASSERT_TRUE(eventually([&] { return bus.standardOutput().find('\n') != std::string::npos; }, 10s));
        busAddress_ = bus.standardOutput().substr(0, bus.standardOutput().find('\n'));
        panel_.emplace(busAddress_);
        config_ = session_->directory() / "config";
        fs::create_directories(config_);
        // Children inherit these: ChildProcess appends its extra entries after
        // the inherited ones, where they would not win.
        setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
        // Sends stored settings to the session's directory, where defaultsFile looks for them,
        // instead of the user's own.
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        // These keep GTK away from the accessibility bus, the stored desktop settings and the
        // portals, so the result does not depend on the desktop the test runs on.
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GTK_A11Y", "none", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("GTK_USE_PORTAL", "0", 1);
    }

    // The wait for the item ends at once if the panel already knows one, so a test that launches
    // the program a second time creates a new panel first.
    testsupport::ChildProcess &startTirnelo(const fs::path &program = TIRNELO_PATH)
    {
        auto &process = session_->start("tirnelo", {program.string()});
        // Throws because a fatal gtest assertion cannot be used in a function that returns a
        // value.
        if (!panel_->waitForItem(20s))
            throw std::runtime_error("tirnelo did not register its tray item: " + process.standardError());
        // The item can register before its menu is filled, so callers get the process only after
        // the first entry has been waited for.
        EXPECT_TRUE(panel_->waitForEntry("Tirnelo", 10s));
        return process;
    }

    fs::path defaultsFile() const
    {
        return config_ / std::string(platform::build::cameraBundle) / "defaults.json";
    }
    // Takes the number as text and replaces the whole file, so a test can also store values the
    // switches would not produce.
    void storePacked(const std::string &value) const
    {
        fs::create_directories(defaultsFile().parent_path());
        std::ofstream(defaultsFile()) << R"({"outputTransform.packed": )" << value << "}\n";
    }
    std::string storedPacked() const
    {
        std::ifstream file(defaultsFile());
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto at = text.find("\"outputTransform.packed\"");
        if (at == std::string::npos)
            return "absent";
        // The quoted key is 24 characters long, so the search starts right behind it: from
        // "outputTransform.packed": 6} it returns "6". The minus sign is included so that a stored
        // -1 reads back whole.
        const auto start = text.find_first_of("-0123456789", at + 24);
        return text.substr(start, text.find_first_not_of("-0123456789", start) - start);
    }

    // The camera's transform property; nothing while there is no camera.
    std::optional<int> deviceTransform()
    {
        auto answer = session_->client({"get", "Tirnelo", "xfrm"}, 5s);
        // The client fails when it finds no camera, and callers use the empty result to see that
        // the camera is gone.
        if (answer.exitStatus != 0)
            return std::nullopt;
        return std::stoi(answer.output);
    }
    bool waitForDeviceTransform(int value)
    {
        // An empty optional equals no number, so waiting for 0 also waits until there is a camera.
        return eventually([&] { return deviceTransform() == value; }, 15s);
    }

    bool clickAndWaitForStatus(const std::string &item, const std::string &message, const std::string &icon)
    {
        // A missing entry returns false at once, without waiting for a status that nothing would
        // bring about.
        return panel_->click(item) && panel_->waitForStatus(message, icon, 20s);
    }

    // Switch states in menu order: mirror, flip, rotate.
    std::vector<int32_t> switches()
    {
        std::vector<int32_t> states;
        // A label that is not in the menu gives -1, the default toggle state, so the comparison
        // fails instead of the lookup crashing.
        for (const char *label : {"Mirror (horizontal)", "Flip (vertical)", "Rotate 180°"})
            states.push_back(panel_->entry(label).value_or(MenuEntry{}).toggleState);
        return states;
    }

    // Runs one of the camera-extensions window's actions, as its buttons do, for Tirnelo's extension
    // (or, with `withIdentifier` false, one without a parameter).
    bool activateViewAction(const char *action, bool withIdentifier = true)
    {
        const std::string view = platform::build::suite(".camera-extensions");
        std::string path = "/" + view;
        // A GTK application exports its actions under a path made from its name, with dots as
        // slashes and dashes as underscores: "org.example.camera-extensions" becomes
        // "/org/example/camera_extensions".
        for (char &c : path)
            c = c == '.' ? '/' : c == '-' ? '_' : c;
        // The Activate call takes its parameters as an array of variants, so the string is wrapped
        // in one.
        GVariant *parameter = g_variant_new_variant(g_variant_new_string(extensionIdentifier().c_str()));
        if (!withIdentifier) {
            // The value is still floating, with no owner; taking the reference and dropping it
            // frees it.
            g_variant_unref(g_variant_ref_sink(parameter));
            parameter = nullptr;
        }
        GError *error = nullptr;
        GVariant *reply = g_dbus_connection_call_sync(
            panel_->connection(), view.c_str(), path.c_str(), "org.gtk.Actions", "Activate",
            g_variant_new("(s@av@a{sv})", action,
                          g_variant_new_array(G_VARIANT_TYPE_VARIANT, &parameter, parameter ? 1 : 0),
                          g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!reply) {
            ADD_FAILURE() << action << ": " << error->message;
            g_error_free(error);
            return false;
        }
        // A reply says that the call was delivered, not that the action has had its effect, so the
        // tests wait for the status or the camera afterwards.
        g_variant_unref(reply);
        return true;
    }

    // A directory with a copy of tirnelo, which takes it for its own bundle.
    fs::path copyOfTirnelo()
    {
        const fs::path bundle = session_->directory() / "bundle";
        fs::create_directories(bundle);
        // The copy stands alone, without a SystemExtensions directory; a test that wants one adds
        // it before starting the program.
        fs::copy_file(TIRNELO_PATH, bundle / "tirnelo");
        return bundle;
    }

    // Optional because each test chooses the service's arguments, and some replace the panel while
    // the session goes on.
    std::optional<testsupport::CameraServiceSession> session_;
    std::string busAddress_;
    std::optional<TrayPanel> panel_;
    fs::path config_;
};

TEST_F(TirneloTray, MenuItemsStatusAndIconFollowTheActivation)
{
    startSession({}); // activations wait for approval
    auto &tirnelo = startTirnelo();
    EXPECT_EQ(panel_->itemText("Title"), "Tirnelo");

    // Taken from the catalogue so that the expected text follows a change of the default format.
    const std::string defaultFormat = "Default format: " + tirnelo::FormatCatalog::standard().defaultFormat().label();
    std::vector<std::string> labels;
    for (const MenuEntry &entry : panel_->menu())
        labels.push_back(entry.label);
    // Compares the whole list, so an added, missing or moved entry or divider fails as well.
    EXPECT_EQ(labels, (std::vector<std::string>{"Tirnelo", kNotInstalled, defaultFormat, "---", "Mirror (horizontal)",
                                                "Flip (vertical)", "Rotate 180°", "---", "Install / Activate",
                                                "Uninstall", "Open Login Items & Extensions", "---",
                                                "Quit Tirnelo"}));
    // These three entries only inform and cannot be chosen.
    for (const std::string &text : {std::string("Tirnelo"), kNotInstalled, defaultFormat})
        EXPECT_FALSE(panel_->entry(text)->enabled) << text;
    for (const char *label : {"Mirror (horizontal)", "Flip (vertical)", "Rotate 180°"})
        EXPECT_EQ(panel_->entry(label)->toggleType, "checkmark") << label;
    EXPECT_EQ(panel_->entry("Quit Tirnelo")->shortcut, (std::vector<std::vector<std::string>>{{"Control", "q"}}));
    EXPECT_EQ(panel_->itemText("IconName"), "camera-web");

    // A service that does not answer yet keeps the request pending.
    session_->service().signal(SIGSTOP);
    EXPECT_TRUE(clickAndWaitForStatus("Install / Activate", kActivating, "view-refresh"));
    // Only now can the service take up the request, which moves the status on from activating.
    session_->service().signal(SIGCONT);
    EXPECT_TRUE(panel_->waitForStatus(kNeedsApproval, "dialog-warning", 20s));

    // Approval comes from the service's own command here, so the program has to learn of it from
    // the service.
    EXPECT_EQ(session_->serviceCommand({"approve", extensionIdentifier()}).exitStatus, 0);
    EXPECT_TRUE(panel_->waitForStatus(kActive, "emblem-default", 20s));
    EXPECT_TRUE(waitForDeviceTransform(0));

    EXPECT_TRUE(clickAndWaitForStatus("Uninstall", kNotInstalled, "camera-web"));
    // Waited for separately, since the status and the camera's disappearance are seen through
    // different processes.
    EXPECT_TRUE(eventually([&] { return !deviceTransform(); }, 15s)) << "the camera is gone";

    // The approval window opens from the menu.
    EXPECT_TRUE(panel_->click("Open Login Items & Extensions"));
    EXPECT_TRUE(eventually([&] { return panel_->nameHasOwner(platform::build::suite(".camera-extensions")); }, 20s));

    EXPECT_TRUE(panel_->click("Quit Tirnelo"));
    // Quitting from the menu has to end the program normally, with status 0.
    EXPECT_EQ(tirnelo.waitForExit(10s), 0);
}

// The manifest is readable but names an executable that does not exist, so the extension is found
// in the bundle and the activation fails afterwards.
TEST_F(TirneloTray, ABrokenExtensionFails)
{
    startSession();
    const fs::path bundle = copyOfTirnelo();
    const fs::path broken = bundle / "SystemExtensions" / (extensionIdentifier() + ".systemextension");
    fs::create_directories(broken);
    std::ofstream(broken / "manifest.json") << R"({"identifier": ")" << extensionIdentifier()
                                            << R"(", "version": "1", "executable": "missing"})";
    auto &tirnelo = startTirnelo(bundle / "tirnelo");

    ASSERT_TRUE(panel_->click("Install / Activate"));
    // Waits for the icon alone, because the failure's full text is not known beforehand.
    ASSERT_TRUE(eventually([&] { return panel_->itemText("IconName") == "dialog-error"; }, 20s));
    // Kept in a variable because the search result below points into it.
    const std::vector<MenuEntry> menu = panel_->menu();
    const auto status = std::find_if(menu.begin(), menu.end(),
                                     [](const MenuEntry &entry) { return entry.label.starts_with("Failed: "); });
    ASSERT_NE(status, menu.end());
    // The message has to name the executable, so that a user can tell what is wrong with the
    // bundle.
    EXPECT_NE(status->label.find("missing"), std::string::npos) << status->label;
    EXPECT_TRUE(tirnelo.waitForError("[SystemExtension] error: System extension request failed: ", 5s));
}

// The error belongs to the install alone: the uninstalls neither change the status nor log
// anything.
TEST_F(TirneloTray, WithoutSystemExtensionsInstallFailsAndUninstallDoesNothing)
{
    startSession();
    auto &tirnelo = startTirnelo(copyOfTirnelo() / "tirnelo");
    const std::string line = "[SystemExtension] error: Embedded system extension not found in app bundle";

    EXPECT_TRUE(clickAndWaitForStatus("Install / Activate", "Failed: Embedded extension not found", "dialog-error"));
    EXPECT_TRUE(tirnelo.waitForError(line, 5s));
    EXPECT_TRUE(panel_->click("Uninstall"));
    EXPECT_TRUE(panel_->click("Uninstall"));
    // The failure from the install is still shown after two uninstalls.
    EXPECT_TRUE(panel_->waitForStatus("Failed: Embedded extension not found", "dialog-error", 5s));
    EXPECT_EQ(testsupport::countOccurrences(tirnelo.standardError(), line), 1u) << tirnelo.standardError();
    // Counting every error, not only the expected line, shows that the uninstalls logged no other
    // one either.
    EXPECT_EQ(testsupport::countOccurrences(tirnelo.standardError(), "error:"), 1u) << tirnelo.standardError();
}

TEST_F(TirneloTray, AStrayFileBeforeTheBundleIsSkipped)
{
    startSession();
    const fs::path bundle = copyOfTirnelo();
    const fs::path extensions = bundle / "SystemExtensions";
    fs::create_directories(extensions);
    // A leading digit sorts ahead of letters, so in a sorted listing this file comes before a
    // bundle whose name starts with a letter.
    std::ofstream(extensions / "0-notes.txt") << "not an extension\n";
    // The bundle is a directory tree, so the copy has to be recursive.
    fs::copy(TIRNELO_EXTENSION_BUNDLE, extensions / fs::path(TIRNELO_EXTENSION_BUNDLE).filename(),
             fs::copy_options::recursive);
    startTirnelo(bundle / "tirnelo");

    EXPECT_TRUE(clickAndWaitForStatus("Install / Activate", kActive, "emblem-default"));
    EXPECT_TRUE(waitForDeviceTransform(0));

    // Installing again replaces the installed copy, whatever its version.
    EXPECT_TRUE(panel_->click("Install / Activate"));
    // Checked before the status, which was already active: the service's log line is what proves
    // the second install took place.
    EXPECT_TRUE(session_->service().waitForError("replaced extension " + extensionIdentifier(), 20s));
    EXPECT_TRUE(panel_->waitForStatus(kActive, "emblem-default", 20s));
}

// Follows a switch along its whole way: the menu's check mark, the stored number and the camera's
// property. The switches add up, with mirror as 4, rotate as 2 and flip as 8.
TEST_F(TirneloTray, SwitchesAreStoredAndWrittenToTheCamera)
{
    startSession();
    startTirnelo();
    ASSERT_TRUE(clickAndWaitForStatus("Install / Activate", kActive, "emblem-default"));
    // The camera may appear a little after the status turns active, and the switches below need it
    // there to be written to it.
    ASSERT_TRUE(waitForDeviceTransform(0));

    EXPECT_TRUE(panel_->click("Mirror (horizontal)"));
    EXPECT_TRUE(panel_->click("Rotate 180°"));
    // Mirror 4 and rotate 2 make 6.
    EXPECT_TRUE(waitForDeviceTransform(6));
    EXPECT_EQ(storedPacked(), "6");
    // In menu order this is mirror on, flip off, rotate on.
    EXPECT_EQ(switches(), (std::vector<int32_t>{1, 0, 1}));

    EXPECT_TRUE(panel_->click("Mirror (horizontal)"));
    EXPECT_TRUE(panel_->click("Rotate 180°"));
    EXPECT_TRUE(panel_->click("Flip (vertical)"));
    // The second clicks take mirror and rotate away again, from 6 to 0, and flip adds 8.
    EXPECT_TRUE(waitForDeviceTransform(8));
    EXPECT_EQ(storedPacked(), "8");

    // A restarted extension starts from its own transform until the menu opens.
    const std::string log = session_->service().standardError();
    // Searches from the end, so the process id belongs to the latest start in the log.
    const auto started = log.rfind("started extension");
    ASSERT_NE(started, std::string::npos);
    // The 5 skips the characters of "(pid "; stoi then stops at the first character that is not a
    // digit.
    const pid_t extension = std::stoi(log.substr(log.find("(pid ", started) + 5));
    // SIGKILL gives the extension no chance to clean up, so the service has to notice the loss and
    // start it again.
    ASSERT_EQ(kill(extension, SIGKILL), 0);
    // The log already holds this line once from the first start, hence the 2.
    ASSERT_TRUE(session_->service().waitForError("started extension", 20s, 2));
    // The stored value is still 8, yet the new process reports 0: the restart alone does not bring
    // the value back.
    ASSERT_TRUE(waitForDeviceTransform(0));
    panel_->openMenu();
    EXPECT_TRUE(waitForDeviceTransform(8));
}

TEST_F(TirneloTray, StoredValuesShowAsSwitchesAndOpeningTheMenuWritesThem)
{
    startSession();
    // Activates through the service's own command, so the camera exists before the program is
    // launched.
    ASSERT_EQ(session_->serviceCommand({"activate", TIRNELO_EXTENSION_BUNDLE}).exitStatus, 0);
    ASSERT_TRUE(waitForDeviceTransform(0));

    // 5 is mirror's 4 plus 1, and none of the three switches stands for that 1.
    storePacked("5");
    auto &first = startTirnelo();
    EXPECT_EQ(switches(), (std::vector<int32_t>{1, 0, 0}));
    EXPECT_EQ(deviceTransform(), 0) << "nothing is written before the menu opens";
    panel_->openMenu();
    // Only the switches' part of the stored 5 is written to the camera, which is 4.
    EXPECT_TRUE(waitForDeviceTransform(4));
    // Opening the menu writes to the camera but leaves the stored number as it was.
    EXPECT_EQ(storedPacked(), "5");
    EXPECT_TRUE(panel_->click("Flip (vertical)"));
    EXPECT_TRUE(waitForDeviceTransform(12));
    // A click does store anew: mirror 4 and flip 8 make 12, and the stray 1 is gone.
    EXPECT_EQ(storedPacked(), "12");
    first.terminate();

    // Neither number is a sum of the switches' values, and both show as all switches off, although
    // the bits of -1 would include every switch.
    for (const std::string stored : {"16", "-1"}) {
        storePacked(stored);
        panel_.reset();
        // The new panel knows no item yet, so startTirnelo waits for the new process instead of
        // finding the old one's registration.
        panel_.emplace(busAddress_);
        auto &tirnelo = startTirnelo();
        EXPECT_EQ(switches(), (std::vector<int32_t>{0, 0, 0})) << stored;
        tirnelo.terminate();
    }
}

// Install from the menu, approve in the approval window, switch Mirror on: a
// camera application records the fed picture mirrored.
TEST_F(TirneloTray, InstallApproveAndMirrorAsAPersonWould)
{
    startSession({});
    startTirnelo();
    ASSERT_TRUE(clickAndWaitForStatus("Install / Activate", kNeedsApproval, "dialog-warning"));

    const std::string view = platform::build::suite(".camera-extensions");
    session_->start("camera-extensions", {CAMERA_EXTENSIONS_PATH});
    // The window can be sent actions once it owns its name on the bus.
    ASSERT_TRUE(eventually([&] { return panel_->nameHasOwner(view); }, 20s));
    // What the window's Approve button runs.
    ASSERT_TRUE(activateViewAction("approve"));
    ASSERT_TRUE(panel_->waitForStatus(kActive, "emblem-default", 20s));
    // As a person would, switch once the camera is there: a switch with no camera only stores its
    // value, which the camera gets the next time the menu opens.
    ASSERT_TRUE(waitForDeviceTransform(0)) << "the camera is published";

    ASSERT_TRUE(panel_->click("Mirror (horizontal)"));
    // Makes sure the camera has the mirror setting before a picture is fed to it.
    ASSERT_TRUE(waitForDeviceTransform(4));

    // Left half red, right half blue, fed into the camera's input.
    const uint32_t width = 1280, height = 720;
    // Four bytes a pixel; the sizes are widened to size_t before multiplying.
    std::vector<uint8_t> bgra(size_t{width} * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t *pixel = &bgra[(size_t{y} * width + x) * 4];
            const bool left = x < width / 2;
            // The bytes are blue, green, red, alpha, so columns 0 to 639 get 0, 0, 255, 255 for
            // red and the rest 255, 0, 0, 255 for blue.
            pixel[0] = left ? 0 : 255;
            pixel[1] = 0;
            pixel[2] = left ? 255 : 0;
            pixel[3] = 255;
        }
    }
    const fs::path picture = session_->directory() / "halves.png";
    std::string failure;
    ASSERT_TRUE(camera::tools::writePng(picture.string(), bgra.data(), width, height, size_t{width} * 4, failure))
        << failure;
    // At 30 frames a second 3000 repeats last 100 seconds, longer than the 30 seconds the
    // recording is given below.
    auto &feed = session_->start("feed", {testsupport::CameraServiceSession::clientPath(), "feed", "Tirnelo", picture.string(),
                             "--fps", "30", "--repeat", "3000"});

    const fs::path recorded = session_->directory() / "recorded";
    // One attempt: records a single frame and looks at its colours. A failure just means another
    // try, since early frames may come before the fed picture does.
    const auto mirrored = [&] {
        // Clears the last attempt's files, so an old frame cannot be taken for a new one.
        fs::remove_all(recorded);
        if (session_->client({"record", "Tirnelo", "--frames", "1", "--out", recorded.string()}, 10s).exitStatus != 0)
            return false;
        for (const fs::directory_entry &file : fs::directory_iterator(recorded)) {
            auto frame = camera::tools::readPng(file.path().string(), failure);
            if (!frame || frame->width != width || frame->height != height)
                return false;
            const auto at = [&](uint32_t x, uint32_t y) { return &frame->pixels[(size_t{y} * width + x) * 4]; };
            // Samples the middle of each half, at x 320 and 960 and y 360, well away from the edge
            // between the colours.
            const uint8_t *left = at(width / 4, height / 2), *right = at(width * 3 / 4, height / 2);
            // Blue must now be on the left and red on the right. The limits of 200 and 60 instead
            // of 255 and 0 leave room for colour conversion on the way.
            return left[0] > 200 && left[2] < 60 && right[2] > 200 && right[0] < 60;
        }
        // Reached when the recorder succeeded but left no file.
        return false;
    };
    EXPECT_TRUE(eventually(mirrored, 30s)) << "the recorded picture shows blue on the left and red on the right";

    // The window's Remove button: the camera goes once nobody uses it.
    feed.terminate();
    ASSERT_TRUE(activateViewAction("remove"));
    EXPECT_TRUE(eventually([&] { return !deviceTransform(); }, 20s));
}

// The status is what the service says of the extension, whoever changed it:
// an activation from a terminal, Approve and Remove in Camera Extensions, the
// service stopping and coming back, and a new launch of Tirnelo.
TEST_F(TirneloTray, StatusFollowsTheServiceWhoeverChangesIt)
{
    startSession({}); // activations wait for approval
    // The command keeps running while its activation waits, so it is started as a process of its
    // own rather than waited for.
    auto &activation = session_->start(
        "activate", {testsupport::CameraServiceSession::servicePath(), "activate", TIRNELO_EXTENSION_BUNDLE});
    // This output shows that the service holds the request before the program is launched.
    ASSERT_TRUE(eventually([&] { return activation.standardOutput().find("needs approval") != std::string::npos; },
                           20s));
    auto &first = startTirnelo();
    // The program made no request itself, so this status can only come from the service.
    EXPECT_TRUE(panel_->waitForStatus(kNeedsApproval, "dialog-warning", 20s));

    const std::string view = platform::build::suite(".camera-extensions");
    session_->start("camera-extensions", {CAMERA_EXTENSIONS_PATH});
    ASSERT_TRUE(eventually([&] { return panel_->nameHasOwner(view); }, 20s));
    ASSERT_TRUE(activateViewAction("approve"));
    EXPECT_TRUE(panel_->waitForStatus(kActive, "emblem-default", 20s));

    // A new launch with the camera active reads it at once.
    EXPECT_TRUE(panel_->click("Quit Tirnelo"));
    EXPECT_EQ(first.waitForExit(10s), 0);
    // Drops the old registration, so that the next wait is for the new launch.
    panel_.reset();
    panel_.emplace(busAddress_);
    startTirnelo();
    EXPECT_TRUE(panel_->waitForStatus(kActive, "emblem-default", 20s));

    ASSERT_TRUE(activateViewAction("remove"));
    EXPECT_TRUE(panel_->waitForStatus(kNotInstalled, "camera-web", 20s));

    // With no request pending, the loss of the service shows as its own status and not as a
    // failure.
    session_->stopService();
    EXPECT_TRUE(panel_->waitForStatus(kServiceUnavailable, "camera-disabled-symbolic", 20s));
    // Approves by itself, so the activate command below can finish without anyone approving.
    session_->startService({"--auto-approve"});
    EXPECT_TRUE(panel_->waitForStatus(kNotInstalled, "camera-web", 20s));
    ASSERT_EQ(session_->serviceCommand({"activate", TIRNELO_EXTENSION_BUNDLE}).exitStatus, 0);
    EXPECT_TRUE(panel_->waitForStatus(kActive, "emblem-default", 20s));
}

// An activation that waits for approval when the service stops fails with
// the cause, and the status shows it until the service says otherwise.
TEST_F(TirneloTray, AnActivationLostWithTheServiceShowsWhy)
{
    startSession({});
    auto &tirnelo = startTirnelo();
    ASSERT_TRUE(clickAndWaitForStatus("Install / Activate", kNeedsApproval, "dialog-warning"));

    session_->stopService();
    const std::string lost = "Failed: the camera service closed the connection before answering";
    // The service's going is reported as well, but the lost request's cause must win over the
    // plain "not running" text.
    EXPECT_TRUE(panel_->waitForStatus(lost, "dialog-error", 20s));
    EXPECT_TRUE(tirnelo.waitForError("System extension request failed: the camera service closed the connection", 5s));

    session_->startService();
    EXPECT_TRUE(panel_->waitForStatus(kNotInstalled, "camera-web", 20s)) << "the new service has no such activation";
    // The program must also be able to send requests to the new service, not only show its
    // reports.
    EXPECT_TRUE(clickAndWaitForStatus("Install / Activate", kNeedsApproval, "dialog-warning"));
    // Chosen again while waiting: the later request takes the earlier one's place, and the status does not fail.
    EXPECT_TRUE(panel_->click("Install / Activate"));
    EXPECT_TRUE(tirnelo.waitForError("replaced by a later activation", 20s));
    // Checked after the log line, so the earlier request's end has already been handled and has
    // not turned the status into a failure.
    EXPECT_TRUE(panel_->waitForStatus(kNeedsApproval, "dialog-warning", 20s));
    EXPECT_EQ(session_->serviceCommand({"approve", extensionIdentifier()}).exitStatus, 0);
    EXPECT_TRUE(panel_->waitForStatus(kActive, "emblem-default", 20s));
}

// Camera Extensions against a service that takes its connection and never
// answers the list: the window gives up on that answer, asks again, passes
// Approve on once a service answers, and quits at once whatever it waits for.
TEST_F(TirneloTray, CameraExtensionsGetsOverAServiceThatDoesNotAnswer)
{
    // No service is started yet, which leaves its socket path free for the mute one.
    startSession({}, testsupport::CameraServiceSession::Start::later);
    const std::string view = platform::build::suite(".camera-extensions");
    std::optional<testsupport::MuteCameraService> mute;
    mute.emplace(camera::socketPath(session_->runtimeDirectory().string()),
                 testsupport::MuteCameraService::Behaviour::greetingOnly);
    auto &window = session_->start("camera-extensions", {CAMERA_EXTENSIONS_PATH});
    // One request received means that the window is now waiting for an answer that will not come.
    ASSERT_TRUE(eventually([&] { return mute->requests() >= 1 && panel_->nameHasOwner(view); }, 20s));

    // The mute service keeps its connection; a real one takes the socket over.
    mute->stopListening();
    session_->startService();
    // Its request goes to the real service, while the window is still tied to the mute one.
    auto &activation = session_->start(
        "activate", {testsupport::CameraServiceSession::servicePath(), "activate", TIRNELO_EXTENSION_BUNDLE});
    ASSERT_TRUE(eventually([&] { return activation.standardOutput().find("needs approval") != std::string::npos; },
                           20s));
    ASSERT_TRUE(activateViewAction("approve"));
    // The command ends with 0 only if the approval got through; the 30 seconds leave the window
    // time to give up on the mute service and ask again.
    EXPECT_EQ(activation.waitForExit(30s), 0) << "Approve reaches the service";

    // Quitting while a list waits for the mute service.
    session_->stopService();
    // Replaces the earlier mute service with a new one, whose request count covers only what the
    // window asks from now on.
    mute.emplace(camera::socketPath(session_->runtimeDirectory().string()),
                 testsupport::MuteCameraService::Behaviour::greetingOnly);
    ASSERT_TRUE(eventually([&] { return mute->requests() >= 1; }, 20s));
    // Quit takes no extension identifier, so it is sent without a parameter.
    ASSERT_TRUE(activateViewAction("quit", false));
    // The limit is kept short on purpose: a window that first sat out its wait for the list should
    // miss it.
    EXPECT_EQ(window.waitForExit(3s), 0) << "the window quits without waiting for the answer";
}

} // namespace
