/*
 * Drives checkForRequiredUpdate against a real HTTPS server on this machine and checks the
 * download address, the request sent and the log. A certificate made once for the whole run is
 * announced through HALVIO_TEST_CA_FILE before the first test, and each test then gets its own
 * server, clock and queue. Completions are delivered through a manual queue, so a test has to keep
 * running that queue while the network side makes progress. Time on that queue moves only when a
 * test advances it, which lets the timeout test cover five seconds without waiting for them.
 */
#include "halvio/update/RequiredUpdateCheck.h"

#include "halvio/testing/MainLoop.h"
#include "halvio/testing/TestCertificate.h"

#include <SiteServer.h>
#include <platform/dispatch/ManualClock.h>
#include <platform/dispatch/ManualQueue.h>
#include <platform/log/LogCapture.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace halvio {
namespace {

using namespace std::chrono_literals;
using testing::spinUntil;

// One HTTPS site for the whole run, trusted through the test-only setting.
class TestSite : public ::testing::Environment {
public:
    // GoogleTest runs this before the first test, so the variable is in place before any check
    // opens a connection.
    void SetUp() override
    {
        char *directory = g_dir_make_tmp("halvio-update-XXXXXX", nullptr);
        directory_ = directory;
        // directory_ has its own copy of the text, so the string GLib allocated is released here.
        g_free(directory);
        certificate_ = std::make_unique<testing::TestCertificate>(directory_);
        g_setenv("HALVIO_TEST_CA_FILE", certificate_->certificateFile().c_str(), true);
    }
    void TearDown() override
    {
        certificate_.reset();
        std::filesystem::remove_all(directory_);
    }

    // Usable only while tests run: certificate_ is null before SetUp and again after TearDown.
    static GTlsCertificate *certificate() { return instance->certificate_->serverCertificate(); }
    static TestSite *instance;

private:
    std::filesystem::path directory_;
    std::unique_ptr<testing::TestCertificate> certificate_;
};

TestSite *TestSite::instance = nullptr;
// Registering from a static initialiser puts the environment in place before main starts the
// tests. GoogleTest takes ownership of it, so nothing here deletes it.
const auto *const kRegistered = ::testing::AddGlobalTestEnvironment(TestSite::instance = new TestSite);

// `completed` tells a check that ended without an address from one that has not ended, since
// downloadURL is empty in both.
struct Outcome {
    bool completed = false;
    std::optional<std::string> downloadURL;
};

class RequiredUpdateCheckTest : public ::testing::Test {
protected:
    RequiredUpdateCheckTest()
        : queue(clock)
        , server(HALVIO_DEMO_SITE_DIR)
    {
        server.useCertificate(TestSite::certificate());
    }

    // Port 0 lets the system pick a free port, so server.url() has to be asked after this, as
    // settings() does.
    void SetUp() override { ASSERT_TRUE(server.listen(0)); }

    // Settings for an ordinary check against this test's server. The default version 1.2.3 build
    // 15 lies below the minimum 2.0 that most manifests here name and exactly at the one in the
    // "not below" case.
    RequiredUpdateCheckSettings settings(RunningVersion running = {"1.2.3", "15"}) const
    {
        RequiredUpdateCheckSettings s;
        s.bootstrapURL = server.url("/desktop-bootstrap.php");
        s.platform = "macos";
        s.architecture = "x86_64";
        // The version is captured by value because the callable outlives this function's
        // parameter.
        s.runningVersion = [running] { return running; };
        return s;
    }

    // Starts the check and serves it until its completion has been queued and run.
    Outcome check(const RequiredUpdateCheckSettings &s)
    {
        // Shared with the completion, which may still run after the wait below has given up and
        // this function has returned.
        auto outcome = std::make_shared<Outcome>();
        checkForRequiredUpdate(s, queue, [outcome](std::optional<std::string> url) {
            outcome->completed = true;
            outcome->downloadURL = std::move(url);
        });
        spinUntil(
            [&] {
                // The completion is waiting on this queue, so the condition must run it; watching
                // the flag alone would use up the ten seconds.
                queue.runPending();
                return outcome->completed;
            },
            10s);
        // After a timeout this still returns, with `completed` false, so callers that expect no
        // address check that flag as well.
        return *outcome;
    }

    // The queue is built from the clock, so the clock must stay declared before it.
    platform::ManualClock clock;
    platform::ManualQueue queue;
    demo::SiteServer server;
};

// `extra` is pasted straight after the value of "required", so it must be empty or begin with a
// comma: `, "minimumBuild": "1"` gives `"required": true, "minimumBuild": "1"}`.
std::string manifest(const std::string &extra, bool required = true)
{
    return std::string(R"({"schemaVersion": 1, "platform": "macos", "architecture": "x86_64", "available": true, )") +
           "\"required\": " + (required ? "true" : "false") + extra + "}";
}

TEST_F(RequiredUpdateCheckTest, AsksWithTheTabledRequestAndAcceptsARelativeDownload)
{
    // 2.0 is above the running 1.2.3, so the update is required although its build 1 is below 15.
    // The path has no leading slash and resolves beside /desktop-update.php.
    server.setUpdateManifest(
        manifest(R"(, "minimumVersion": "2.0", "minimumBuild": "1", "downloadPath": "downloads/Halvio-2.0.dmg")"));
    const Outcome outcome = check(settings());
    EXPECT_EQ(outcome.downloadURL, server.url("/downloads/Halvio-2.0.dmg"));

    // Asserted rather than expected, because the next line takes the first element.
    ASSERT_EQ(server.requests().size(), 1u);
    const demo::RecordedRequest &request = server.requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/desktop-update.php");
    EXPECT_EQ(request.query, "platform=macos&architecture=x86_64");
    EXPECT_EQ(request.header("accept"), "application/json");
    EXPECT_FALSE(request.header("cookie"));
}

// Each case ends without an address; they differ in the log line, which shows at which step the
// answer was turned down. Cases without a line are ordinary answers that ask for no update.
TEST_F(RequiredUpdateCheckTest, EveryOtherAnswerLetsLaunchContinueWithItsLogLine)
{
    struct Case {
        const char *name;
        demo::CannedResponse response;
        const char *logLine; // nullptr: nothing is logged
    };
    auto json = [](std::string body) {
        demo::CannedResponse response;
        response.body = std::move(body);
        return response;
    };
    // The body "{}" lacks the required keys and would log a decoding error if it were read, so the
    // expected HTTP line shows that the status is judged first.
    auto status = [](unsigned code) {
        demo::CannedResponse response;
        response.status = code;
        response.body = "{}";
        return response;
    };
    // Left open after the "downloadPath" key; a case appends the quoted path and manifest() closes
    // the object.
    const std::string required = R"(, "minimumVersion": "2.0", "minimumBuild": "1", "downloadPath": )";
    // The table keeps pointers into this string, so it has to outlive `cases`.
    const std::string unsafe = "Halvio required update manifest contained an unsafe download path; continuing startup.";
    // "MacOS" fails because the platform is compared with its case. "plain http" swaps the five
    // letters of "https" for "http" and keeps host and port, so only the scheme is wrong. In
    // "oversized" the 70000 leading spaces are legal JSON whitespace, so its error comes from the
    // length of the body.
    const Case cases[] = {
        {"304", status(304), "Halvio update check returned HTTP 304; continuing startup."},
        {"500", status(500), "Halvio update check returned HTTP 500; continuing startup."},
        {"not a manifest", json("[1, 2, 3]"), "Halvio update manifest could not be decoded; continuing startup: "},
        {"build as number", json(manifest(R"(, "minimumBuild": 9)")),
         "Halvio update manifest could not be decoded; continuing startup: "},
        {"schema 2", json(R"({"schemaVersion": 2, "platform": "macos", "architecture": "x86_64", "available": true,
                              "required": true})"),
         "Halvio update manifest did not match this app; continuing startup."},
        {"other platform", json(R"({"schemaVersion": 1, "platform": "MacOS", "architecture": "x86_64",
                                    "available": true, "required": true})"),
         "Halvio update manifest did not match this app; continuing startup."},
        {"required but unavailable", json(R"({"schemaVersion": 1, "platform": "macos", "architecture": "x86_64",
            "available": false, "required": true, "minimumVersion": "9", "minimumBuild": "1",
            "downloadPath": "downloads/x.dmg"})"), nullptr},
        {"no download path", json(manifest(R"(, "minimumVersion": "2.0", "minimumBuild": "1")")), nullptr},
        {"not below", json(manifest(R"(, "minimumVersion": "1.2.3", "minimumBuild": "15", "downloadPath": "downloads/x.dmg")")),
         nullptr},
        {"other host", json(manifest(required + R"("https://elsewhere.example/downloads/x.dmg")")), unsafe.c_str()},
        {"plain http", json(manifest(required + "\"" + server.url("/downloads/x.dmg").replace(0, 5, "http") + "\"")),
         unsafe.c_str()},
        {"download dir", json(manifest(required + R"("/download/x.dmg")")), unsafe.c_str()},
        {"downloadsX dir", json(manifest(required + R"("/downloadsX/x.dmg")")), unsafe.c_str()},
        {"oversized", json(std::string(70000, ' ') + manifest("")),
         "Halvio update manifest could not be decoded; continuing startup: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.setResponse("/desktop-update.php", c.response);
        // A fresh capture for each case, so the count below covers this check alone.
        platform::LogCapture log;
        const Outcome outcome = check(settings());
        EXPECT_TRUE(outcome.completed);
        EXPECT_FALSE(outcome.downloadURL);
        const auto lines = log.messages();
        if (!c.logLine) {
            // GoogleTest evaluates the streamed text only on failure, so front() is not called on
            // an empty list.
            EXPECT_TRUE(lines.empty()) << lines.front();
        } else {
            ASSERT_EQ(lines.size(), 1u);
            // rfind from position 0 is a prefix test; decoding errors add their own detail after
            // the colon.
            EXPECT_EQ(lines[0].rfind(c.logLine, 0), 0u) << lines[0];
        }
    }
}

// The manifest would require an update of any version below 2.0, but empty texts are not
// well-formed, so the comparison has no result and launch goes on.
TEST_F(RequiredUpdateCheckTest, MissingRunningVersionContinuesSilently)
{
    server.setUpdateManifest(
        manifest(R"(, "minimumVersion": "2.0", "minimumBuild": "1", "downloadPath": "downloads/x.dmg")"));
    platform::LogCapture log;
    EXPECT_FALSE(check(settings({"", ""})).downloadURL);
    EXPECT_TRUE(log.messages().empty());
}

// Covers a local development build with a good address, and an ordinary build whose bootstrap
// address cannot be split.
TEST_F(RequiredUpdateCheckTest, AnswersAtOnceWithoutARequestWhenNoneCanBeMade)
{
    for (const auto &[local, bootstrap] : {std::pair{true, server.url("/desktop-bootstrap.php")},
                                           std::pair{false, std::string("no address")}}) {
        RequiredUpdateCheckSettings s = settings();
        s.localDevelopmentBuild = local;
        s.bootstrapURL = bootstrap;
        bool completed = false;
        // Capturing locals by reference works only because the completion runs before this call
        // returns. Neither the queue nor the main loop is run here, so a queued completion would
        // fail the test.
        checkForRequiredUpdate(s, queue, [&](std::optional<std::string> url) {
            completed = true;
            EXPECT_FALSE(url);
        });
        EXPECT_TRUE(completed);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RequiredUpdateCheckTest, RefusedOrUntrustedSiteFailsTheCheckOnly)
{
    // A site whose certificate nobody trusts, and an address where nothing listens.
    testing::TestCertificate untrusted(std::filesystem::temp_directory_path() /
                                       ("halvio-untrusted-" + std::to_string(getpid())));
    // Its certificate is not the one named in HALVIO_TEST_CA_FILE, so the connection fails
    // although the server is running.
    demo::SiteServer stranger(HALVIO_DEMO_SITE_DIR);
    stranger.useCertificate(untrusted.serverCertificate());
    ASSERT_TRUE(stranger.listen(0));
    // Listening first obtains a real port; once it stops, connections to that address are refused.
    demo::SiteServer closed(HALVIO_DEMO_SITE_DIR);
    ASSERT_TRUE(closed.listen(0));
    closed.stopListening();

    for (const std::string &bootstrap : {stranger.url("/desktop-bootstrap.php"), closed.url("/desktop-bootstrap.php")}) {
        SCOPED_TRACE(bootstrap);
        RequiredUpdateCheckSettings s = settings();
        s.bootstrapURL = bootstrap;
        platform::LogCapture log;
        const Outcome outcome = check(s);
        EXPECT_TRUE(outcome.completed);
        EXPECT_FALSE(outcome.downloadURL);
        ASSERT_EQ(log.messages().size(), 1u);
        // Only the prefix is compared, as the reason after it differs between the two failures.
        EXPECT_EQ(log.messages()[0].rfind("Halvio update check failed; continuing startup: ", 0), 0u)
            << log.messages()[0];
    }
    std::filesystem::remove_all(untrusted.certificateFile().parent_path());
}

// check() cannot be used here: it waits for the completion without moving the clock, and this
// request ends only when the clock is advanced.
TEST_F(RequiredUpdateCheckTest, SilentServerTimesOutAfterFiveSeconds)
{
    demo::CannedResponse silent;
    silent.kind = demo::CannedResponse::Kind::NeverAnswer;
    server.setResponse("/desktop-update.php", silent);
    platform::LogCapture log;

    auto outcome = std::make_shared<Outcome>();
    checkForRequiredUpdate(settings(), queue, [outcome](std::optional<std::string> url) {
        outcome->completed = true;
        outcome->downloadURL = std::move(url);
    });
    // Time is moved only once the request has reached the server, so what expires is a request
    // already under way.
    ASSERT_TRUE(spinUntil([&] { return server.requestCount("/desktop-update.php") == 1; }, 10s));

    // One millisecond short of the limit. The short real wait and the queue run give a timeout
    // that came too early the chance to show itself.
    queue.advance(4999ms);
    testing::spinFor(100ms);
    queue.runPending();
    EXPECT_FALSE(outcome->completed);

    // 4999 ms and 1 ms make exactly 5000 ms. The failure may still need the main loop to reach the
    // queue, hence another wait.
    queue.advance(1ms);
    ASSERT_TRUE(spinUntil(
        [&] {
            queue.runPending();
            return outcome->completed;
        },
        5s));
    EXPECT_FALSE(outcome->downloadURL);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Halvio update check failed; continuing startup: The request timed out."});
}

} // namespace
} // namespace halvio
