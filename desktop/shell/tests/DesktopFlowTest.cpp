// HalvioDesktop end to end: the real application with a real browser view
// under a display, against the demo site served on 127.0.0.1.

#include "halvio/output/SeatDevices.h"
#include "halvio/shell/HalvioApplication.h"
#include "halvio/testing/DesktopHarness.h"
#include "halvio/testing/MainLoop.h"
#include "halvio/testing/PrivateSession.h"
#include "halvio/testing/TestCertificate.h"

#include <SiteServer.h>
#include <platform/dispatch/MainQueue.h>
#include <platform/log/LogCapture.h>
#include <platform/settings/BuildSettings.h>

#include <gtest/gtest.h>

#include <fstream>

namespace halvio {
namespace {

using namespace std::chrono_literals;
using testing::DesktopHarness;
using testing::DialogResponder;
using testing::PrivateSession;
using testing::spinFor;
using testing::spinUntil;

// Runs the application against site servers living in the test process, whose recorded requests
// show what the browser view really sent. A typical test sets up a server, builds an environment
// pointing at it and does its checks inside DesktopHarness::run, polling with spinUntil because
// loads, dialogs and timers come through the main loop. An https catalog sends the launch through
// the update gate, while a plain-http loopback address makes it a local build that skips the gate.
// The display session, GTK, the certificate and the stored defaults are shared by the suite, so
// the stored site choice is cleared before a test begins.
constexpr const char *kUpdatePath = "/desktop-update.php";
constexpr const char *kBootstrapPath = "/desktop-bootstrap.php";

// The helpers are static because they work on suite-wide state; a test's own servers and harness
// are locals. Servers are declared before the harness, so they are destroyed after the application
// that talks to them.
class DesktopFlowTest : public ::testing::Test {
protected:
    // The order matters: the private session has to be up before gtk_init() opens a display, and
    // the certificate is written into the session's directory. When the session cannot start, the
    // rest is left out and certificate_ stays null.
    static void SetUpTestSuite()
    {
        if (!testing::PrivateSession::start(&unavailable_))
            return;
        gtk_init(nullptr, nullptr);
        certificate_ = new testing::TestCertificate(testing::PrivateSession::directory() / "certificate");
        // Put in the environment before a test builds an application, so that processes started
        // later inherit it too.
        g_setenv("HALVIO_TEST_CA_FILE", certificate_->certificateFile().c_str(), true);
    }

    // Skipping here keeps the test body from running, so no test reaches the null certificate_ or
    // an uninitialised GTK.
    void SetUp() override
    {
        if (!unavailable_.empty())
            GTEST_SKIP() << unavailable_;
        // Tests store site choices under this key. A leftover "localhost" would start the next
        // test on the company site, and the lifetime test at the end expects the key to be absent.
        defaults().remove(websiteSelectionDefaultsKey);
    }

    // The same store that environment() hands to the application, so a test can plant a choice
    // before launch and read back what the application recorded.
    static platform::UserDefaults &defaults()
    {
        return platform::UserDefaults::standard(platform::build::suite(".desktop"));
    }

    // The platform and architecture given here come back in the update request's query and match
    // the fields in the tests' manifests, so the three have to be changed together.
    static DesktopEnvironment environment(WebsiteCatalog catalog, BundleSettings bundle = {})
    {
        bundle.displayName = "Halvio Desktop";
        // Fills in what the caller left empty: localBuild() sets just webURL and so runs as 1.2.3
        // build 15, below the 2.0 that the required-update test demands. A version the caller did
        // set is kept.
        bundle.shortVersion = bundle.shortVersion.value_or("1.2.3");
        bundle.buildNumber = bundle.buildNumber.value_or("15");
        return DesktopEnvironment{platform::MainQueue::shared(), defaults(), std::move(catalog), std::move(bundle),
                                  {"halvio-desktop"}, "macos", "x86_64", HALVIO_WEB_EXTENSIONS_DIR};
    }

    // A site served over https with the certificate the tests trust.
    static std::unique_ptr<demo::SiteServer> httpsSite()
    {
        auto site = std::make_unique<demo::SiteServer>(HALVIO_DEMO_SITE_DIR);
        site->useCertificate(certificate_->serverCertificate());
        // Port 0 lets the system pick a free port, so url() is of use after this call. EXPECT and
        // not ASSERT, because gtest's ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_TRUE(site->listen(0));
        return site;
    }

    static WebsiteCatalog catalog(const std::string &productURL, const std::string &companyURL)
    {
        return WebsiteCatalog({{"127.0.0.1", "Halvio (127.0.0.1)", productURL},
                               {"localhost", "Corvantis (localhost)", companyURL}});
    }

    // A local development build: plain http on the loopback address, no gate.
    static BundleSettings localBuild(const demo::SiteServer &site)
    {
        // The server must already be listening, since the address is copied with its port. It
        // stays valid as text after the server stops, which the offline test uses.
        BundleSettings bundle;
        bundle.webURL = site.url(kBootstrapPath);
        return bundle;
    }

    // Gives a reference into the server's own record. For a path not requested yet it gives an
    // empty record, so the caller's comparisons fail instead of the test crashing.
    static const demo::RecordedRequest &lastRequest(const demo::SiteServer &site, const std::string &path)
    {
        // Searches from the newest request back, because the bootstrap path is requested several
        // times in one test.
        for (auto it = site.requests().rbegin(); it != site.requests().rend(); ++it)
            if (it->path == path)
                return *it;
        static const demo::RecordedRequest none;
        return none;
    }

    // The script's last expression is its result, so a missing element, which throws at click(),
    // gives something other than "clicked" and this returns false. True means the click was
    // delivered; what it sets off still has to be waited for.
    static bool click(DesktopHarness &app, const std::string &id)
    {
        return app.evaluate("document.getElementById('" + id + "').click(); 'clicked'") == "clicked";
    }

    // The main page has loaded and nothing covers it.
    static bool showsPage(DesktopHarness &app, const std::string &search)
    {
        // The page is asked once the overlay and the error state are gone. The script joins three
        // answers into one string: "complete", the path and whether the query contains `search`,
        // hence "complete/desktop-bootstrap.phptrue". The 15 s limit leaves room for the automatic
        // retry after 5 s.
        return spinUntil(
            [&] {
                return !app.delegate().isLoadingOverlayShown() && !app.delegate().mainPage().showingConnectionError() &&
                       app.evaluate("document.readyState + location.pathname + (location.search.indexOf('" + search +
                                    "') >= 0)") == "complete/desktop-bootstrap.phptrue";
            },
            15s);
    }

    // Why the private session could not start; empty when the tests can run.
    static std::string unavailable_;
    // Made once for the suite and shared by the https servers; null when the session is
    // unavailable.
    static testing::TestCertificate *certificate_;
};

std::string DesktopFlowTest::unavailable_;
testing::TestCertificate *DesktopFlowTest::certificate_ = nullptr;

// Checks the launch order with a slow update answer first, then uses the loaded page for one
// navigation after another. The later steps depend on the earlier ones: the popup check at the end
// expects the main view to be where the last navigation left it.
TEST_F(DesktopFlowTest, LaunchWaitsForTheGateThenEveryMainViewNavigationFollowsThePolicy)
{
    auto site = httpsSite();
    demo::CannedResponse slowManifest;
    slowManifest.body = R"({"schemaVersion": 1, "platform": "macos", "architecture": "x86_64",
                            "available": false, "required": false})";
    // The delay opens a gap in which a page request made too early would be caught: the 1 s spin
    // below ends about half a second before the answer is due.
    slowManifest.delay = 1500ms;
    site->setResponse(kUpdatePath, slowManifest);

    // With no stored choice the product site is selected, so the company address is not loaded
    // here.
    DesktopHarness app(environment(catalog(site->url(kBootstrapPath), "https://localhost:9/desktop-bootstrap.php")));
    app.run([&] {
        HalvioAppDelegate &delegate = app.delegate();
        EXPECT_TRUE(delegate.isLoadingOverlayShown());
        ASSERT_TRUE(spinUntil([&] { return site->requestCount(kUpdatePath) == 1; }, 10s));
        spinFor(1s);
        EXPECT_EQ(site->requestCount(kBootstrapPath), 0u) << "page requested before the gate answered";

        ASSERT_TRUE(showsPage(app, "halvio_cache="));
        const demo::RecordedRequest &update = lastRequest(*site, kUpdatePath);
        const demo::RecordedRequest &first = lastRequest(*site, kBootstrapPath);
        // Both times are taken when the server receives a request, so the difference covers the
        // 1500 ms delay. The limit of 1400 ms leaves 100 ms for timing noise.
        EXPECT_GE(first.receivedAt - update.receivedAt, 1400ms);
        EXPECT_EQ(update.query, "platform=macos&architecture=x86_64");
        EXPECT_EQ(update.header("accept"), "application/json");
        EXPECT_TRUE(first.hasQueryItem("halvio_cache"));
        EXPECT_EQ(first.header("cache-control"), "no-cache");
        EXPECT_EQ(first.header("user-agent"), HalvioAppDelegate::kUserAgent);
        // The first request carried halvio_cache, but the address kept for a retry is the plain
        // one without it.
        EXPECT_EQ(delegate.mainPage().retryURL(), site->url(kBootstrapPath));

        // Not a local build: the Website menu's action has the product site on.
        GAction *website = g_action_map_lookup_action(G_ACTION_MAP(app.gtkApplication()), "select-website");
        ASSERT_TRUE(website);
        // The state comes with a reference of its own, released below; the action itself is
        // borrowed from the application.
        GVariant *state = g_action_get_state(website);
        EXPECT_STREQ(g_variant_get_string(state, nullptr), "127.0.0.1");
        g_variant_unref(state);

        // queryStart is a prefix when the policy adds the cache item, whose value the test cannot
        // know, and the complete query when it does not.
        struct Navigation {
            const char *element;
            const char *method;
            const char *queryStart;
            bool cacheItemAdded;
        };
        // The plain link lacks a cache item and gets one at the end of its query. The second link
        // already has halvio_cache=42 and keeps it unchanged, and the search and the POST go out
        // as the page made them.
        const Navigation navigations[] = {
            {"link-plain", "GET", "page=second&a=1&b=2&halvio_cache=", true},
            {"link-cached", "GET", "page=cached&halvio_cache=42", false},
            {"search-submit", "GET", "q=studio", false},
            {"post-button", "POST", "page=saved", false},
        };
        for (const Navigation &navigation : navigations) {
            SCOPED_TRACE(navigation.element);
            // Counted before the click, since the request may already have arrived when click()
            // returns.
            const size_t before = site->requestCount(kBootstrapPath);
            ASSERT_TRUE(click(app, navigation.element));
            ASSERT_TRUE(spinUntil([&] { return site->requestCount(kBootstrapPath) > before; }, 10s));
            // Adding the cache item changes the address of a navigation that has already begun, so
            // both addresses could reach the server. The pause gives a second request time to show
            // up in the count.
            spinFor(300ms);
            EXPECT_EQ(site->requestCount(kBootstrapPath), before + 1) << "the navigation was requested twice";
            const demo::RecordedRequest &request = lastRequest(*site, kBootstrapPath);
            EXPECT_EQ(request.method, navigation.method);
            // rfind with position 0 looks at the start alone, so this is a starts-with test.
            EXPECT_EQ(request.query.rfind(navigation.queryStart, 0), 0u) << request.query;
            // Unlike after the launch, the retry address now includes the added cache item: it
            // equals what the server received. In the other cases the whole query must match,
            // which shows that nothing was appended.
            if (navigation.cacheItemAdded)
                EXPECT_EQ(delegate.mainPage().retryURL(), site->url(kBootstrapPath) + "?" + request.query);
            else
                EXPECT_EQ(request.query, navigation.queryStart);
            // The next round clicks in this document, so its elements have to be there.
            ASSERT_TRUE(spinUntil([&] { return app.evaluate("document.readyState") == "complete"; }, 10s));
        }

        // A popup gets its own view, which the policy leaves alone.
        const size_t before = site->requestCount(kBootstrapPath);
        ASSERT_TRUE(click(app, "popup-button"));
        ASSERT_TRUE(spinUntil([&] { return site->requestCount(kBootstrapPath) > before; }, 10s));
        EXPECT_EQ(lastRequest(*site, kBootstrapPath).query, "page=popup");
        EXPECT_EQ(lastRequest(*site, kBootstrapPath).header("user-agent"), HalvioAppDelegate::kUserAgent);
        // The popup's request may arrive before its window is on screen, so the window is waited
        // for separately.
        ASSERT_TRUE(spinUntil(
            [&] {
                return delegate.childWindows().size() == 1 &&
                       gtk_widget_get_visible(GTK_WIDGET(delegate.childWindows()[0]));
            },
            10s));
        // page=saved is where the POST, the last entry of the table, left the main view.
        EXPECT_EQ(app.evaluate("location.search.indexOf('page=saved') >= 0"), "true") << "the main view navigated";
    });
}

// Covers the header and the script side separately, because the two could differ: the server sees
// the header for the document, an image and a fetch, while the page reads navigator before its
// other scripts, later on, and in a child frame.
TEST_F(DesktopFlowTest, EveryRequestAndEveryFrameCarryTheExactUserAgent)
{
    const std::string userAgent = HalvioAppDelegate::kUserAgent;
    demo::SiteServer site(HALVIO_DEMO_SITE_DIR);
    // A page whose first script notes what navigator says before anything
    // else runs, then loads an image and fetches.
    demo::CannedResponse page;
    page.contentType = "text/html";
    // A failed fetch ends as the text 'failed' and not as a rejected promise. Until then
    // window.fetched is undefined, which String() turns into "undefined", so the wait below goes
    // on until the expected text appears.
    page.body = "<!doctype html><script>window.seenFirst = navigator.userAgent;</script>"
                "<img src=\"/ua-image.png\"><script>fetch('/ua-fetch').then(r => r.text(),"
                " () => 'failed').then(t => { window.fetched = t; });</script>";
    site.setResponse("/ua-page.html", page);
    demo::CannedResponse text;
    text.contentType = "text/plain";
    text.body = "fetched";
    site.setResponse("/ua-fetch", text);
    ASSERT_TRUE(site.listen(0));

    DesktopHarness app(environment(WebsiteCatalog::standard(), localBuild(site)));
    app.run([&] {
        ASSERT_TRUE(showsPage(app, "halvio_cache="));
        EXPECT_EQ(lastRequest(site, kBootstrapPath).header("user-agent"), userAgent);
        EXPECT_EQ(app.evaluate("navigator.userAgent"), userAgent);
        // Browsers usually leave the leading "Mozilla/" out of appVersion; here the full user
        // agent is expected.
        EXPECT_EQ(app.evaluate("navigator.appVersion"), userAgent);

        // The string after the assignment is returned while the old document is still there, so
        // the script has a result although it starts a navigation.
        ASSERT_EQ(app.evaluate("location.href = '/ua-page.html'; 'navigating'"), "navigating");
        ASSERT_TRUE(app.waitForScriptValue("String(window.fetched)", "fetched"));
        EXPECT_EQ(app.evaluate("window.seenFirst"), userAgent);
        // No response is set for the image, since it is the request and its header that count.
        ASSERT_TRUE(spinUntil([&] { return site.requestCount("/ua-image.png") == 1; }, 10s));
        for (const char *path : {"/ua-page.html", "/ua-image.png", "/ua-fetch"}) {
            SCOPED_TRACE(path);
            EXPECT_EQ(lastRequest(site, path).header("user-agent"), userAgent);
        }

        // A child frame gets its own navigator, answered the same way.
        EXPECT_EQ(app.evaluate("document.body.appendChild(document.createElement('iframe'))"
                               ".contentWindow.navigator.userAgent"),
                  userAgent);
    });
}

// Takes the site down twice, at launch and later under a loaded page, to go through both ways
// back: the timed retry and the button on the error page.
TEST_F(DesktopFlowTest, OfflineStartShowsTheErrorPageAndRecoversWhenTheSiteComesUp)
{
    demo::SiteServer site(HALVIO_DEMO_SITE_DIR);
    ASSERT_TRUE(site.listen(0));
    const uint16_t port = site.port();
    const BundleSettings bundle = localBuild(site);
    // Listening first and stopping again gives an address with a real port on which connections
    // are now refused. The same port is opened again later, so the application's address stays
    // right.
    site.stopListening();

    DesktopHarness app(environment(WebsiteCatalog::standard(), bundle));
    app.run([&] {
        HalvioAppDelegate &delegate = app.delegate();
        MainPageController &page = delegate.mainPage();
        // The overlay first, then the error page in its place (not before the
        // overlay's minimum time: the controller's tests time that on a manual clock).
        EXPECT_TRUE(delegate.isLoadingOverlayShown());
        ASSERT_TRUE(spinUntil([&] { return page.showingConnectionError(); }, 10s));
        EXPECT_FALSE(delegate.isLoadingOverlayShown());
        EXPECT_TRUE(app.waitForScriptValue("document.querySelector('h1').textContent", "Halvio couldn't connect"));
        EXPECT_EQ(app.evaluate("document.querySelector('code').textContent"), "NSURLErrorDomain (-1004)");

        // The automatic retry 5 s after the error page finds the site up.
        ASSERT_TRUE(site.listen(port));
        ASSERT_TRUE(showsPage(app, "halvio_cache="));
        // Read after a recovery, here and again below, so a delay left raised by the failures
        // would show.
        EXPECT_EQ(page.connectionRetryDelay(), 5);

        // A link followed while the site is down shows the error page (at once:
        // the controller's tests time that on a manual clock); "Try again now"
        // reloads that link's address.
        site.stopListening();
        // The page already loaded is still in the view, so its link can be clicked although the
        // server is gone.
        ASSERT_TRUE(click(app, "link-plain"));
        ASSERT_TRUE(spinUntil([&] { return page.showingConnectionError(); }, 10s));
        // The error state can be set before the error document is ready for scripts, so the button
        // is waited for before it is clicked.
        ASSERT_TRUE(app.waitForScriptValue("document.getElementById('retry') !== null", "true"));
        // The server is back before the button is pressed, so that the retry itself can succeed.
        ASSERT_TRUE(site.listen(port));
        ASSERT_TRUE(click(app, "retry"));
        ASSERT_TRUE(showsPage(app, "page=second"));
        EXPECT_EQ(page.connectionRetryDelay(), 5);
        EXPECT_TRUE(lastRequest(site, kBootstrapPath).hasQueryItem("halvio_cache"));
    });
}

// The product site is down from the start, so the launch can succeed just by taking the stored
// company site. The same outage later gives the error page from which the switch back is made.
TEST_F(DesktopFlowTest, StoredSiteInAnyCaseAndASiteSwitchDuringTheErrorPage)
{
    auto product = httpsSite();
    auto company = httpsSite();
    const std::string productURL = product->url(kBootstrapPath);
    product->stopListening();
    // The stored text differs in case from the catalog's "localhost" and must still select it.
    defaults().set(websiteSelectionDefaultsKey, "LocalHost");

    // Written out by hand to put localhost in the address. The servers share one certificate,
    // which therefore has to be accepted for this name as well as for 127.0.0.1.
    const std::string companyURL = "https://localhost:" + std::to_string(company->port()) + kBootstrapPath;
    DesktopHarness app(environment(catalog(productURL, companyURL)));
    app.run([&] {
        HalvioAppDelegate &delegate = app.delegate();
        MainPageController &page = delegate.mainPage();
        ASSERT_TRUE(showsPage(app, "halvio_cache="));
        // The update question goes to the selected site, not to the product site.
        EXPECT_EQ(company->requestCount(kUpdatePath), 1u);
        EXPECT_EQ(company->requestCount(kBootstrapPath), 1u);
        EXPECT_EQ(delegate.selectedWebsiteHost(), "localhost");

        // Activates the action the Website menu uses. The new variant is floating, and the
        // activation takes it over, so there is nothing to release.
        auto choose = [&](const char *host) {
            g_action_group_activate_action(G_ACTION_GROUP(app.gtkApplication()), "select-website",
                                           g_variant_new_string(host));
        };
        choose("127.0.0.1");
        // The main loop has not run since the activation, so this shows that the choice is stored
        // at once, before it is known whether the site can be reached.
        EXPECT_EQ(defaults().string(websiteSelectionDefaultsKey), "127.0.0.1");
        EXPECT_TRUE(delegate.isLoadingOverlayShown());
        ASSERT_TRUE(spinUntil([&] { return page.showingConnectionError(); }, 10s));

        choose("localhost");
        // Again without a spin in between: switching sites clears the error state and brings the
        // overlay back within the activation itself.
        EXPECT_FALSE(page.showingConnectionError());
        EXPECT_TRUE(delegate.isLoadingOverlayShown());
        ASSERT_TRUE(showsPage(app, "halvio_cache="));
        // One request from the launch and one from the switch back; the attempt on the product
        // site does not count here.
        EXPECT_EQ(company->requestCount(kBootstrapPath), 2u);

        // Choosing the site already shown only records the choice.
        choose("localhost");
        // Time for an unwanted reload to show itself, as an overlay or as a third request.
        spinFor(500ms);
        EXPECT_FALSE(delegate.isLoadingOverlayShown());
        EXPECT_EQ(company->requestCount(kBootstrapPath), 2u);
        GVariant *state = g_action_group_get_action_state(G_ACTION_GROUP(app.gtkApplication()), "select-website");
        EXPECT_STREQ(g_variant_get_string(state, nullptr), "localhost");
        g_variant_unref(state);
    });
}

// A certificate the application does not trust fails both the update check and the page. Neither
// counts as a connection problem: the launch goes on past the failed check, and the failed page
// leads to no error page and no retry.
TEST_F(DesktopFlowTest, CertificateFailureIsOnlyLogged)
{
    // A second certificate in its own directory; HALVIO_TEST_CA_FILE still names the suite's, so
    // this one is not accepted.
    testing::TestCertificate untrusted(testing::PrivateSession::directory() / "untrusted");
    demo::SiteServer site(HALVIO_DEMO_SITE_DIR);
    site.useCertificate(untrusted.serverCertificate());
    ASSERT_TRUE(site.listen(0));
    // Starts before the application, so that messages from the launch are captured as well.
    platform::LogCapture log;

    DesktopHarness app(environment(catalog(site.url(kBootstrapPath), "https://localhost:9/desktop-bootstrap.php")));
    app.run([&] {
        // Compares the message up to the opening bracket, so that the test does not depend on the
        // error code after it.
        ASSERT_TRUE(spinUntil(
            [&] {
                for (const std::string &line : log.messages())
                    if (line.rfind("Halvio navigation failure was not a network connection error: g-tls-error-quark (",
                                   0) == 0)
                        return true;
                return false;
            },
            15s));
        // Waits past the failure so that a late error page would be noticed. A retry due further
        // ahead is found through hasScheduledRetry() without waiting for it.
        spinFor(1500ms);
        EXPECT_FALSE(app.delegate().mainPage().showingConnectionError());
        EXPECT_FALSE(app.delegate().mainPage().hasScheduledRetry());
        EXPECT_EQ(log.count("Halvio update check failed; continuing startup: Unacceptable TLS certificate"), 1u);
    });
}

TEST_F(DesktopFlowTest, PromptFileChooserAndCameraPermission)
{
    demo::SiteServer site(HALVIO_DEMO_SITE_DIR);
    ASSERT_TRUE(site.listen(0));
    const std::filesystem::path picture = testing::PrivateSession::directory() / "reference.png";
    // The page reports the file's name, not its picture, so the content does not matter.
    std::ofstream(picture) << "not really a picture";

    DesktopHarness app(environment(WebsiteCatalog::standard(), localBuild(site)));
    app.run([&] {
        ASSERT_TRUE(showsPage(app, "halvio_cache="));

        // Every prompt is the masked "Connect to OBS" entry: an empty
        // "Connect" is an answer, "Cancel" is not.
        for (const auto &[button, expected] : {std::pair{"Connect", "entered:"}, std::pair{"Cancel", "cancelled"}}) {
            SCOPED_TRACE(button);
            bool masked = false;
            // In place before the click, because the page waits for the answer. `button = button`
            // makes a copy: C++17 does not let a lambda capture a structured binding by name.
            DialogResponder responder("Connect to OBS", [&, button = button](GtkWindow *dialog) {
                GList *entries = nullptr;
                // Walks the dialog's widget tree. It is a std::function so that it can call
                // itself, and its address travels through the user-data pointer because
                // gtk_container_foreach takes a plain C function.
                std::function<void(GtkWidget *)> collect = [&](GtkWidget *widget) {
                    if (GTK_IS_ENTRY(widget))
                        entries = g_list_append(entries, widget);
                    else if (GTK_IS_CONTAINER(widget))
                        gtk_container_foreach(GTK_CONTAINER(widget),
                                              [](GtkWidget *child, gpointer f) {
                                                  (*static_cast<std::function<void(GtkWidget *)> *>(f))(child);
                                              },
                                              &collect);
                };
                collect(GTK_WIDGET(dialog));
                // Looks at the first entry found: it must hide its text and start out empty. An
                // empty answer then appears in the page as "entered:" with nothing after it,
                // distinct from "cancelled".
                masked = entries && !gtk_entry_get_visibility(GTK_ENTRY(entries->data)) &&
                         std::string(gtk_entry_get_text(GTK_ENTRY(entries->data))).empty();
                // Frees the list, not the widgets in it. They are examined before the button is
                // pressed, since the answer may close the dialog.
                g_list_free(entries);
                testing::pressDialogButton(dialog, button);
            });
            ASSERT_TRUE(click(app, "prompt-button"));
            EXPECT_TRUE(app.waitForScriptValue("document.getElementById('prompt-result').textContent", expected));
            EXPECT_TRUE(responder.answered());
            EXPECT_TRUE(masked);
        }

        // The single-file input gets a chooser for one file.
        bool multiple = true;
        DialogResponder chooser("Choose Halvio reference image", [&](GtkWindow *dialog) {
            // The variable starts as true, so the check further down also fails when this handler
            // did not run.
            multiple = gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog));
            gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), picture.c_str());
            // GTK's file chooser completes a selection from the main loop, after it has read the
            // folder. Accepting at once could return no file.
            spinFor(200ms);
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        });
        ASSERT_TRUE(click(app, "reference-file"));
        EXPECT_TRUE(app.waitForScriptValue("document.getElementById('file-result').textContent", "1:reference.png"));
        EXPECT_FALSE(multiple);

        // Camera and microphone: granted at once to the configured local
        // site, asked about anywhere else.
        WebKitSettings *settings = webkit_web_view_get_settings(app.delegate().mainWebView());
        // Mock devices let the camera request be decided without any hardware. Permission is still
        // asked for, which is what is tested.
        webkit_settings_set_enable_mock_capture_devices(settings, true);
        ASSERT_TRUE(click(app, "camera-button"));
        EXPECT_TRUE(app.waitForScriptValue("document.getElementById('camera-result').textContent", "granted"));

        const std::string elsewhere = "http://localhost:" + std::to_string(site.port()) + kBootstrapPath;
        webkit_web_view_load_uri(app.delegate().mainWebView(), elsewhere.c_str());
        // location.host includes the port, so with port 8080 the text would be
        // "localhost:8080complete".
        ASSERT_TRUE(spinUntil([&] { return app.evaluate("location.host + document.readyState") ==
                                           "localhost:" + std::to_string(site.port()) + "complete"; },
                              10s));
        DialogResponder question("Camera and Microphone",
                                 [](GtkWindow *dialog) { testing::pressDialogButton(dialog, "Don't Allow"); });
        ASSERT_TRUE(click(app, "camera-button"));
        EXPECT_TRUE(app.waitForScriptValue("document.getElementById('camera-result').textContent",
                                           "denied:NotAllowedError"));
        EXPECT_TRUE(question.answered());
    });
}

// Both runs use one server that stays up, because stored data belongs to an origin and the origin
// includes the port. The inner scope ends the first application completely before the second is
// built.
TEST_F(DesktopFlowTest, CookiesAndStorageSurviveARestart)
{
    demo::SiteServer site(HALVIO_DEMO_SITE_DIR);
    ASSERT_TRUE(site.listen(0));
    {
        DesktopHarness app(environment(WebsiteCatalog::standard(), localBuild(site)));
        app.run([&] {
            ASSERT_TRUE(showsPage(app, "halvio_cache="));
            // max-age makes this a persistent cookie; one without it would last for the session
            // and could not be expected after a restart.
            EXPECT_EQ(app.evaluate("document.cookie = 'halvio_session=kept; max-age=3600; path=/';"
                                   "localStorage.setItem('halvio', 'kept'); 'set'"),
                      "set");
            // Leaves time for the cookie and the stored item to be written out before the
            // application ends.
            spinFor(300ms);
        });
    }
    DesktopHarness again(environment(WebsiteCatalog::standard(), localBuild(site)));
    again.run([&] {
        ASSERT_TRUE(showsPage(again, "halvio_cache="));
        EXPECT_EQ(again.evaluate("localStorage.getItem('halvio')"), "kept");
        EXPECT_EQ(again.evaluate("document.cookie.indexOf('halvio_session=kept') >= 0"), "true");
    });
}

// Follows one window through closing, reopening and quitting. Comparing the window pointer and the
// address afterwards shows that the reopen brought back the same view and did not build another.
TEST_F(DesktopFlowTest, ClosedWindowComesBackOnReopenAndControlQQuitsOnce)
{
    demo::SiteServer site(HALVIO_DEMO_SITE_DIR);
    ASSERT_TRUE(site.listen(0));
    int shutdowns = 0;

    DesktopHarness app(environment(WebsiteCatalog::standard(), localBuild(site)));
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    // The counter is declared before the harness and so outlives the application that writes to
    // it.
    g_signal_connect(app.gtkApplication(), "shutdown", G_CALLBACK(+[](GApplication *, gpointer count) {
                         ++*static_cast<int *>(count);
                     }),
                     &shutdowns);
    app.run([&] {
        HalvioAppDelegate &delegate = app.delegate();
        ASSERT_TRUE(showsPage(app, "halvio_cache="));
        GtkWindow *window = delegate.window();
        const std::string address = webkit_web_view_get_uri(delegate.mainWebView());

        gtk_window_close(window);
        ASSERT_TRUE(spinUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); }, 5s));
        spinFor(300ms);
        EXPECT_FALSE(delegate.isQuitting());

        // Launching the program again reaches this instance as a reopen.
        // This process must keep answering the bus while the second one registers.
        const char *argv[] = {HALVIO_DESKTOP_PATH, nullptr};
        GPid second = 0;
        // The child is not reaped automatically, so that the watch below can collect its exit
        // status.
        ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char **>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                  nullptr, &second, nullptr));
        int status = -1;
        // The watch is called from the main loop, which must run anyway to answer the second
        // process on the bus. status starts at -1 so that the wait can tell an exit with status 0
        // from no exit yet.
        g_child_watch_add(second, [](GPid pid, int waitStatus, gpointer result) {
            *static_cast<int *>(result) = waitStatus;
            g_spawn_close_pid(pid);
        }, &status);
        ASSERT_TRUE(spinUntil([&] { return status != -1; }, 20s));
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
        ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_visible(GTK_WIDGET(window)); }, 10s));
        EXPECT_EQ(delegate.window(), window);
        EXPECT_EQ(webkit_web_view_get_uri(delegate.mainWebView()), address);

        // Control+Q with Shift held, twice in a row.
        for (int press = 0; press < 2; ++press) {
            GdkEvent *event = gdk_event_new(GDK_KEY_PRESS);
            // gdk_event_free() releases the event's window, so the event needs a reference of its
            // own.
            event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
            // The capital letter's key value, as a keyboard sends it with Shift held; the shortcut
            // must work for it too.
            event->key.keyval = GDK_KEY_Q;
            event->key.state = GDK_CONTROL_MASK | GDK_SHIFT_MASK;
            // An event made by hand has no device, and GTK expects one on a key event.
            gdk_event_set_device(event, seatKeyboard(gdk_display_get_default()));
            // Delivers the event directly, without a turn of the main loop in between, so the
            // second press arrives after quitting has begun. The shutdown count of 1 at the end
            // shows that it changed nothing.
            gtk_main_do_event(event);
            gdk_event_free(event);
        }
        EXPECT_TRUE(delegate.isQuitting());
    });
    EXPECT_TRUE(app.hasShutDown());
    EXPECT_EQ(shutdowns, 1);
}

// The manifest asks for 2.0 while the application runs as 1.2.3, so the gate must end the launch.
// The path in the manifest is relative and becomes an address on the site that served it.
TEST_F(DesktopFlowTest, RequiredUpdateEndsTheApplicationWithoutRequestingThePage)
{
    auto site = httpsSite();
    site->setUpdateManifest(R"({"schemaVersion": 1, "platform": "macos", "architecture": "x86_64",
        "available": true, "required": true, "minimumVersion": "2.0", "minimumBuild": "1",
        "downloadPath": "downloads/Halvio-2.0.dmg"})");
    const std::string download = site->url("/downloads/Halvio-2.0.dmg");
    // The test session's browser only notes the address it is asked to open.
    const std::size_t openedBefore = PrivateSession::openedAddresses().size();

    DesktopHarness app(environment(catalog(site->url(kBootstrapPath), "https://localhost:9/desktop-bootstrap.php")));
    app.run([&] {
        DialogResponder alert("Halvio Desktop Update Required",
                              [](GtkWindow *dialog) { testing::pressDialogButton(dialog, "Download Update"); });
        // Not expected to appear. Having an answer ready keeps the test from hanging on this
        // dialog if it does, and answered() then reports it.
        DialogResponder failure("Could Not Open the Update",
                                [](GtkWindow *dialog) { testing::pressDialogButton(dialog, "Quit Halvio Desktop"); });
        spinUntil([&] { return app.delegate().isQuitting(); }, 20s);
        EXPECT_TRUE(alert.answered());
        EXPECT_FALSE(failure.answered());
    });
    EXPECT_TRUE(app.hasShutDown());
    EXPECT_TRUE(app.delegate().isQuitting());
    EXPECT_EQ(site->requestCount(kUpdatePath), 1u);
    EXPECT_EQ(site->requestCount(kBootstrapPath), 0u);
    // The opened address can be noted after the application has already ended. The session is
    // shared by the suite, so growth is measured from the count taken before the launch.
    EXPECT_TRUE(spinUntil([&] { return PrivateSession::openedAddresses().size() > openedBefore; }, 10s));
    EXPECT_EQ(PrivateSession::openedAddresses().back(), download);
}

// Built without the harness, because the delegate has to be destroyed while its application,
// windows and popup view live on.
TEST_F(DesktopFlowTest, NoHandlerReachesTheDelegateOnceItIsGone)
{
    // The application, its windows and the Output popup's view outlive the
    // delegate here; what they emit afterwards must reach nothing of it.
    auto site = httpsSite();
    // An id of its own and the non-unique flag keep this application apart from other instances on
    // the bus.
    GtkApplication *application =
        gtk_application_new(platform::build::suite(".desktop.lifetime-test").c_str(), G_APPLICATION_NON_UNIQUE);
    // Registering runs the application's startup, which GTK requires before windows are added to
    // it.
    ASSERT_TRUE(g_application_register(G_APPLICATION(application), nullptr, nullptr));
    auto delegate = HalvioAppDelegate::create(
        application, environment(catalog(site->url(kBootstrapPath), "https://localhost:9/desktop-bootstrap.php")));
    delegate->activate();
    ASSERT_TRUE(spinUntil(
        [&] {
            return !delegate->isLoadingOverlayShown() &&
                   testing::evaluateIn(delegate->mainWebView(), "document.readyState + location.pathname") ==
                       "complete/desktop-bootstrap.php";
        },
        15s));
    ASSERT_EQ(testing::evaluateIn(delegate->mainWebView(),
                                  "document.getElementById('popup-button').click(); 'clicked'"),
              "clicked");
    ASSERT_TRUE(spinUntil([&] { return delegate->childWindows().size() == 1; }, 10s));
    WebKitWebView *popup = delegate->outputWindows().outputWebView();
    ASSERT_TRUE(popup);
    // The pointer is borrowed from the delegate's windows, so a reference keeps the view alive
    // after the delegate is gone.
    g_object_ref(popup);

    delegate.reset();

    // The menu's actions went with it; a choice in the Website menu is nobody's to record.
    for (const char *action : {"about", "quit", "select-website"})
        EXPECT_FALSE(g_action_group_has_action(G_ACTION_GROUP(application), action)) << action;
    // Were the action still there, this would store "localhost" if its handler still worked. The
    // next check can rely on an absent key because SetUp() removed it.
    if (g_action_group_has_action(G_ACTION_GROUP(application), "select-website"))
        g_action_group_activate_action(G_ACTION_GROUP(application), "select-website",
                                       g_variant_new_string("localhost"));
    EXPECT_FALSE(defaults().string(websiteSelectionDefaultsKey));

    // A load in the popup view: policy, load and commit signals fire.
    const std::size_t before = site->requestCount(kBootstrapPath);
    webkit_web_view_load_uri(popup, site->url(std::string(kBootstrapPath) + "?page=after").c_str());
    EXPECT_TRUE(spinUntil([&] { return site->requestCount(kBootstrapPath) > before; }, 10s));
    // Waits for the load to finish, so that its late signals also fire while the delegate is gone.
    EXPECT_TRUE(spinUntil([&] { return !webkit_web_view_is_loading(popup); }, 10s));

    g_object_unref(popup);
    // Destroying a window takes it off the application's own list, so the loop walks a copy.
    GList *windows = g_list_copy(gtk_application_get_windows(application));
    for (GList *item = windows; item; item = item->next)
        gtk_widget_destroy(GTK_WIDGET(item->data));
    g_list_free(windows);
    // Lets the work left over from destroying the windows run before the application is released.
    spinFor(50ms);
    g_object_unref(application);
}

// Runs the program a second time in its self-test modes while this instance holds the bus name.
// The output and exit status show that the tests ran in the new process, and the hidden window
// shows that this one was not called back.
TEST_F(DesktopFlowTest, SelfTestsBesideARunningInstanceRunAndReportOnTheirOwn)
{
    demo::SiteServer site(HALVIO_DEMO_SITE_DIR);
    ASSERT_TRUE(site.listen(0));
    DesktopHarness app(environment(WebsiteCatalog::standard(), localBuild(site)));
    app.run([&] {
        ASSERT_TRUE(showsPage(app, "halvio_cache="));
        GtkWindow *window = app.delegate().window();
        // With the window hidden, a launch mistaken for a reopen would become visible.
        gtk_window_close(window);
        ASSERT_TRUE(spinUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); }, 5s));

        // The program again, in each self-test mode, while this instance runs and answers the bus.
        struct Run {
            // Kept apart from the status, so that the wait also ends when the output could not be
            // read; status then stays -1 and the caller's check fails.
            bool done = false;
            int status = -1;
            std::string out;
        };
        // Starts the program without blocking and spins until it has ended, because this instance
        // has to keep answering the bus meanwhile.
        const auto runProgram = [&](const char *flag) {
            Run run;
            const char *argv[] = {HALVIO_DESKTOP_PATH, flag, nullptr};
            GError *error = nullptr;
            GSubprocess *process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
            EXPECT_NE(process, nullptr) << (error ? error->message : "");
            if (!process)
                return run;
            g_subprocess_communicate_utf8_async(
                process, nullptr, nullptr,
                [](GObject *source, GAsyncResult *result, gpointer data) {
                    auto *run = static_cast<Run *>(data);
                    char *out = nullptr;
                    // Completes after the process has ended, which g_subprocess_get_exit_status()
                    // requires. The text belongs to the caller and is freed below.
                    if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr)) {
                        run->out = out ? out : "";
                        run->status = g_subprocess_get_exit_status(G_SUBPROCESS(source));
                    }
                    g_free(out);
                    run->done = true;
                },
                &run);
            EXPECT_TRUE(spinUntil([&] { return run.done; }, 60s)) << flag;
            g_object_unref(process);
            return run;
        };

        const Run layout = runProgram("--verify-output-layout");
        EXPECT_EQ(layout.status, 0) << layout.out;
        // Must be the very start of the output, while the second report is looked for after a line
        // break, so that it begins a line of its own.
        EXPECT_EQ(layout.out.rfind("Portrait native Output window: ", 0), 0u) << layout.out;
        EXPECT_NE(layout.out.find("\nAfter layout message, native Output window: "), std::string::npos) << layout.out;

        const Run capture = runProgram("--capture-test");
        EXPECT_EQ(capture.status, 0) << capture.out;
        EXPECT_NE(capture.out.find("Halvio native media preflight complete.\n"), std::string::npos) << capture.out;

        // Neither was taken for a reopen of this instance.
        spinFor(300ms);
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
        EXPECT_FALSE(app.delegate().isQuitting());
    });
}

} // namespace
} // namespace halvio
