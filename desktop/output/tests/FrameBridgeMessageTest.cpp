// A real page posts every kind of "halvioFrame" message, valid and not, and
// the bridge turns exactly the valid ones into callbacks.

#include "halvio/output/HalvioFrameBridge.h"
#include "halvio/testing/DesktopHarness.h"
#include "halvio/testing/MainLoop.h"
#include "halvio/testing/PrivateSession.h"

#include <platform/dispatch/MainQueue.h>

#include <gtest/gtest.h>

namespace halvio {
namespace {

using namespace std::chrono_literals;

// Marks the end of a case: it arrives after the case's own messages, and its
// task runs after their deferred callbacks.
class Sentinel final : public ScriptMessageBridge {
public:
    void didReceiveScriptMessage(const std::string &, JSCValue *) override
    {
        // Counting is put off to the main queue because the bridge defers its action callbacks
        // there. Queued after them, this task runs last; counting directly in the handler would
        // let post() return before a deferred callback had been recorded.
        platform::MainQueue::shared().async([this] { ++seen; });
    }
    int seen = 0;
};

// Hosts one live web view wired to one bridge. Each callback is flattened into a line of text in
// `received`, so a case can be checked by comparing lists of strings, including how many callbacks
// ran and in what order.
class FrameBridgeMessageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string unavailable;
        // A skip returns from SetUp at once, leaving `window` null, which is why TearDown tests it
        // before destroying.
        if (!testing::PrivateSession::start(&unavailable))
            GTEST_SKIP() << unavailable;
        gtk_init(nullptr, nullptr);
        bridge = std::make_shared<HalvioFrameBridge>(platform::MainQueue::shared());
        bridge->onFrame = [this](JpegBytes bytes, std::int64_t w, std::int64_t h, std::int64_t fps) {
            record("frame " + std::to_string(bytes->size()) + " " + size(w, h) + "@" + std::to_string(fps));
        };
        bridge->onCaptureOutput = [this](CaptureRect r, std::int64_t w, std::int64_t h, std::int64_t fps) {
            // std::to_string writes a double with six decimals, so a width of 640 appears as
            // 640.000000 in the expected text.
            record("capture " + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + ","
                   + std::to_string(r.height) + " " + size(w, h) + "@" + std::to_string(fps));
        };
        bridge->onStopOutputCapture = [this] { record("stop"); };
        bridge->onOutputLayout = [this](std::int64_t w, std::int64_t h) { record("layout " + size(w, h)); };

        WebKitUserContentManager *manager = webkit_user_content_manager_new();
        // The handlers must be registered under the same names that post() uses as its channel,
        // since the script looks them up in window.webkit.messageHandlers.
        registerScriptMessageBridge(manager, HalvioFrameBridge::kChannelName, bridge);
        // The same bridge under another name: its messages are not for it.
        registerScriptMessageBridge(manager, "halvioOther", bridge);
        registerScriptMessageBridge(manager, "sentinel", sentinel);
        view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
        // The view holds its own reference to the manager, so the one from creation is dropped
        // here.
        g_object_unref(manager);
        window = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
        webkit_web_view_load_html(view, "<!DOCTYPE html><title>bridge</title>", "http://127.0.0.1/");
        // Loading is asynchronous. Reading the title back shows that this page, not the initial
        // blank one, is answering scripts; a timeout is fatal and keeps the test body from
        // running.
        ASSERT_TRUE(testing::spinUntil([&] { return testing::evaluateIn(view, "document.title") == "bridge"; }, 10s));
    }

    void TearDown() override
    {
        if (window)
            gtk_widget_destroy(window);
        // Gives work still pending on the main loop a chance to run while the fixture that the
        // callbacks capture is alive.
        testing::spinFor(50ms);
    }

    static std::string size(std::int64_t w, std::int64_t h) { return std::to_string(w) + "x" + std::to_string(h); }
    void record(const std::string &text) { received.push_back(text); }

    // Posts `body` (a script expression) on `channel` and returns what the callbacks saw.
    std::vector<std::string> post(const std::string &body, const std::string &channel = "halvioFrame")
    {
        received.clear();
        const int before = sentinel->seen;
        // `body` is pasted in unescaped, so it may close the call and open another, as the
        // ordering check does. The sentinel is posted last, and the closing 'posted' is the
        // script's result, which a script that throws would not yield.
        const std::string script = "window.webkit.messageHandlers." + channel + ".postMessage(" + body
            + "); window.webkit.messageHandlers.sentinel.postMessage(1); 'posted'";
        EXPECT_EQ(testing::evaluateIn(view, script), "posted") << body;
        // Waits for the count to pass its earlier value, since the sentinel is shared by all cases
        // and never reset.
        EXPECT_TRUE(testing::spinUntil([&] { return sentinel->seen > before; }, 5s)) << body;
        return received;
    }

    std::shared_ptr<HalvioFrameBridge> bridge;
    std::shared_ptr<Sentinel> sentinel = std::make_shared<Sentinel>();
    std::vector<std::string> received;
    GtkWidget *window = nullptr;
    WebKitWebView *view = nullptr;
};

TEST_F(FrameBridgeMessageTest, EveryMessageKindAndItsEdgeCases)
{
    using Expected = std::vector<std::string>;
    // Leaves out x so that each case decides it alone: a missing or unusable x drops the message.
    const std::string capture = "action: 'captureOutput', y: 0, width: 640, height: 360, outputWidth: 1280, outputHeight: 720";
    // Required numbers reject the message when unusable, while optional ones fall back: x '0'
    // yields nothing, but fps '30' gives 24. Fractions are truncated, so x 10.9 becomes 10 and fps
    // 2.5 becomes 2. Zm9v decodes to three bytes, hence "frame 3", and a lone comma is a valid,
    // empty payload. An action that is not text leaves the message to be read as a frame.
    const std::pair<std::string, Expected> cases[] = {
        {"{" + capture + ", x: 0}", {"capture 0.000000,0.000000,640.000000,360.000000 1280x720@24"}},
        {"{" + capture + ", x: 0, fps: 30}", {"capture 0.000000,0.000000,640.000000,360.000000 1280x720@30"}},
        {"{" + capture + ", x: 0, fps: '30'}", {"capture 0.000000,0.000000,640.000000,360.000000 1280x720@24"}},
        {"{" + capture + ", x: 10.9}", {"capture 10.000000,0.000000,640.000000,360.000000 1280x720@24"}},
        {"{" + capture + ", x: true}", {"capture 1.000000,0.000000,640.000000,360.000000 1280x720@24"}},
        {"{" + capture + ", x: '0'}", {}},
        {"{" + capture + "}", {}},
        {"{" + capture + ", x: NaN}", {}},
        {"{" + capture + ", x: 1e300}", {}},
        {"{action: 'layoutOutput', width: 1080, height: 1920}", {"layout 1080x1920"}},
        {"{action: 'layoutOutput', width: 1080, height: 0}", {}},
        {"{action: 'layoutOutput', width: -1, height: 9}", {}},
        {"{action: 'layoutOutput', width: 16}", {}},
        {"{action: 'stopOutputCapture', anything: [1, 2]}", {"stop"}},
        {"{action: 'pause', data: 'data:image/jpeg;base64,Zm9v'}", {}},
        {"{action: 'StopOutputCapture'}", {}},
        // Text is read whole: what follows a NUL still counts.
        {"{action: 'stopOutputCapture\\u0000junk'}", {}},
        {"{action: 'layoutOutput\\u0000', width: 4, height: 3}", {}},
        {"{action: 5, data: 'data:image/jpeg;base64,Zm9v'}", {"frame 3 640x480@24"}},
        {"{action: null, data: 'data:image/jpeg;base64,Zm9v', width: 1280, height: 720, fps: 30}",
         {"frame 3 1280x720@30"}},
        {"{data: 'data:image/jpeg;base64,Zm9v', width: 'wide', fps: 2.5}", {"frame 3 640x480@2"}},
        {"{data: ','}", {"frame 0 640x480@24"}},
        {"{data: 'data:image/jpeg;base64'}", {}},
        {"{data: 'data:image/jpeg;base64,Zm9v\\n'}", {}},
        {"{data: 'data:image/jpeg;base64,Zm 9v'}", {}},
        {"{data: 'data:image/jpeg;base64,Zm9'}", {}},
        {"{data: 'data:,QUFB\\u0000!!!'}", {}},
        {"{data: 'data:,QUFB\\u0000'}", {}},
        {"{data: 'data:\\u0000,QUFB'}", {"frame 3 640x480@24"}},
        {"{data: 42}", {}},
        {"{}", {}},
        {"'data:image/jpeg;base64,Zm9v'", {}},
        {"5", {}},
        {"[{action: 'stopOutputCapture'}]", {}},
        {"null", {}},
    };
    for (const auto &[body, expected] : cases)
        EXPECT_EQ(post(body), expected) << body;

    // The same body yields "stop" on the bridge's own channel, so only the name can be what
    // rejects it.
    EXPECT_EQ(post("{action: 'stopOutputCapture'}", "halvioOther"), Expected{});
    // Action messages keep their order.
    EXPECT_EQ(post("{action: 'layoutOutput', width: 4, height: 3}); "
                   "window.webkit.messageHandlers.halvioFrame.postMessage({action: 'stopOutputCapture'}"),
              (Expected{"layout 4x3", "stop"}));
}

} // namespace
} // namespace halvio
