// The Output window in the real application: popups from the demo site, the
// marker script, reuse, revealing, and every way of stopping.

#include "LocalSiteTest.h"

#include "halvio/output/HalvioOutputWindow.h"
#include "halvio/output/HalvioStopButton.h"
#include "halvio/output/OutputControlsWindow.h"
#include "halvio/output/SeatDevices.h"
#include "halvio/testing/DesktopHarness.h"
#include "halvio/testing/MainLoop.h"

#include <gtest/gtest.h>

namespace halvio {
namespace {

using namespace std::chrono_literals;
using testing::DesktopHarness;
using testing::evaluateIn;
using testing::spinFor;
using testing::spinUntil;

class OutputWindowTest : public test::LocalSiteTest {
protected:
    static bool mainPageLoaded(DesktopHarness &app)
    {
        return spinUntil(
            [&] {
                return app.evaluate("location.pathname + ' ' + document.readyState")
                    == "/desktop-bootstrap.php complete";
            },
            20s);
    }

    // Opens the demo Output page from the main page with this aspect ratio.
    static void startOutput(DesktopHarness &app, const std::string &aspect)
    {
        ASSERT_EQ(app.evaluate("document.getElementById('output-aspect').value = '" + aspect
                               + "'; document.getElementById('output-button').click(); 'ok'"),
                  "ok");
    }

    static bool outputShown(DesktopHarness &app)
    {
        const bool shown = spinUntil(
            [&] {
                OutputWindows &windows = app.delegate().outputWindows();
                return windows.outputWindow() && gtk_widget_get_visible(GTK_WIDGET(windows.outputWindow()))
                    && windows.outputControlsWindow()
                    && gtk_widget_get_visible(GTK_WIDGET(windows.outputControlsWindow()))
                    && app.delegate().outputCapture().isRunning();
            },
            20s);
        return shown;
    }

    static bool hidden(DesktopHarness &app)
    {
        OutputWindows &windows = app.delegate().outputWindows();
        return !gtk_widget_get_visible(GTK_WIDGET(windows.outputWindow()))
            && !gtk_widget_get_visible(GTK_WIDGET(windows.outputControlsWindow()));
    }

    static void focus(GtkWindow *window)
    {
        gtk_window_present(window);
        gdk_window_focus(gtk_widget_get_window(GTK_WIDGET(window)), GDK_CURRENT_TIME);
        ASSERT_TRUE(spinUntil([&] { return gtk_window_is_active(window); }, 5s));
    }

    static void pressKey(GtkWindow *window, guint keyval, GdkModifierType state = GdkModifierType(0))
    {
        GdkEvent *event = gdk_event_new(GDK_KEY_PRESS);
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
        event->key.keyval = keyval;
        event->key.state = state;
        event->key.time = GDK_CURRENT_TIME;
        gdk_event_set_device(event, seatKeyboard(gdk_display_get_default()));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }

    static std::string outputSize(DesktopHarness &app)
    {
        int width = 0;
        int height = 0;
        gtk_window_get_size(app.delegate().outputWindows().outputWindow(), &width, &height);
        return std::to_string(width) + "x" + std::to_string(height);
    }

};

TEST_F(OutputWindowTest, APopupBecomesTheOutputWindowAndOnlyItsPageCarriesTheMarker)
{
    DesktopHarness app(environment());
    app.run([&] {
        ASSERT_TRUE(mainPageLoaded(app));
        startOutput(app, "16:9");
        ASSERT_TRUE(outputShown(app));
        OutputWindows &windows = app.delegate().outputWindows();
        WebKitWebView *output = windows.outputWebView();
        EXPECT_STREQ(gtk_window_get_title(windows.outputWindow()), HalvioOutputWindow::kTitle);
        EXPECT_EQ(outputSize(app), "1280x720");
        EXPECT_EQ(evaluateIn(output, "String(window.__HALVIO_INTEL_OUTPUT__)"), "true");
        EXPECT_EQ(app.evaluate("String(window.__HALVIO_INTEL_OUTPUT__)"), "undefined");
        EXPECT_EQ(app.delegate().childWindows().size(), 1u);

        // The strip: kept above, on every workspace, with the Stop button.
        ASSERT_NE(windows.controls(), nullptr);
        EXPECT_EQ(windows.controls()->level(), controls_behavior::kFloatingLevel);
        EXPECT_TRUE(windows.controls()->collectionBehavior() & controls_behavior::kCanJoinAllSpaces);
        EXPECT_EQ(windows.outputStopButton()->frame().width, 180);

        // The main page loads again and still has no marker.
        ASSERT_EQ(app.evaluate("location.reload(); 'reloading'"), "reloading");
        spinFor(300ms);
        ASSERT_TRUE(mainPageLoaded(app));
        EXPECT_EQ(app.evaluate("String(window.__HALVIO_INTEL_OUTPUT__)"), "undefined");

        // A window.open naming the Output page's frame loads in place.
        ASSERT_EQ(app.evaluate("window.open('/camera-output.php?aspect_ratio=4:3&again=1', 'halvio-output'); 'ok'"),
                  "ok");
        ASSERT_TRUE(spinUntil(
            [&] { return evaluateIn(output, "location.search").value_or("").find("again=1") != std::string::npos; },
            20s));
        EXPECT_EQ(windows.outputWebView(), output);

        // Any other popup reuses the window for its own address and aspect ratio.
        ASSERT_EQ(app.evaluate("window.open('/camera-output.php?aspect_ratio=9:16', '_blank'); 'ok'"), "ok");
        ASSERT_TRUE(spinUntil(
            [&] {
                return windows.outputWebView() && windows.outputWebView() != output
                    && evaluateIn(windows.outputWebView(), "location.search").value_or("").find("9:16")
                    != std::string::npos;
            },
            20s));
        ASSERT_TRUE(outputShown(app));
        EXPECT_EQ(app.delegate().childWindows().size(), 1u);
        // A busy web process may still be settling the new page; the marker must be there once it has.
        EXPECT_TRUE(spinUntil(
            [&] {
                return evaluateIn(windows.outputWebView(), "String(window.__HALVIO_INTEL_OUTPUT__)") == "true";
            },
            60s))
            << "the reused Output window's page has no marker";
    });
}

TEST_F(OutputWindowTest, EscapeControlWTheStopButtonAndClosingStopAndHide)
{
    DesktopHarness app(environment());
    app.run([&] {
        ASSERT_TRUE(mainPageLoaded(app));
        OutputWindows &windows = app.delegate().outputWindows();
        int restarts = 0;
        const auto restart = [&] {
            ++restarts;
            startOutput(app, "16:9");
            ASSERT_TRUE(outputShown(app)) << "start " << restarts;
        };
        const auto expectStopped = [&](const char *how) {
            EXPECT_FALSE(app.delegate().outputCapture().isRunning()) << how;
            // The page's stop hook ran: it told the application to stop capturing.
            EXPECT_TRUE(spinUntil([&] { return hidden(app); }, 1500ms)) << how;
        };

        restart();
        // Escape in the main window is not for the Output window.
        focus(app.delegate().window());
        pressKey(app.delegate().window(), GDK_KEY_Escape);
        spinFor(200ms);
        EXPECT_TRUE(app.delegate().outputCapture().isRunning());
        EXPECT_FALSE(hidden(app));

        focus(windows.outputWindow());
        pressKey(windows.outputWindow(), GDK_KEY_Escape);
        expectStopped("Escape");
        // Hidden, the view renders nothing and capture counts nothing.
        EXPECT_TRUE(app.delegate().outputCaptureSource().viewState()->hidden);

        restart();
        focus(windows.outputWindow());
        pressKey(windows.outputWindow(), GDK_KEY_w, GDK_CONTROL_MASK);
        expectStopped("Control+W");

        restart();
        HalvioStopButton *button = windows.outputStopButton();
        const OutputRect frame = button->frame();
        button->pointerMoved(frame.midX(), frame.y + 10);
        EXPECT_TRUE(button->isHovered());
        button->pointerPressed(frame.midX(), frame.y + 10);
        EXPECT_TRUE(button->isPressed());
        button->pointerReleased(frame.midX(), frame.y + 10);
        expectStopped("the Stop button");

        restart();
        GdkEvent *close = gdk_event_new(GDK_DELETE);
        close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(windows.outputWindow()))));
        gtk_main_do_event(close);
        gdk_event_free(close);
        expectStopped("closing");
        EXPECT_NE(windows.outputWindow(), nullptr) << "the close was refused";

        // Really closing it (as the layout self-test does) forgets both windows.
        windows.closeWindows();
        EXPECT_EQ(windows.outputWindow(), nullptr);
        EXPECT_EQ(windows.outputControlsWindow(), nullptr);
        EXPECT_TRUE(app.delegate().childWindows().empty());
    });
}

TEST_F(OutputWindowTest, ACancelledNavigationOfTheHiddenPageKeepsItHidden)
{
    const auto answer = [](demo::CannedResponse::Kind kind) {
        demo::CannedResponse response;
        response.kind = kind;
        return response;
    };
    site->setResponse("/never", answer(demo::CannedResponse::Kind::NeverAnswer));
    DesktopHarness app(environment());
    app.run([&] {
        ASSERT_TRUE(mainPageLoaded(app));
        startOutput(app, "16:9");
        ASSERT_TRUE(outputShown(app));
        OutputWindows &windows = app.delegate().outputWindows();
        app.delegate().stopOutputAndHide();
        ASSERT_TRUE(spinUntil([&] { return hidden(app); }, 1500ms));
        // The stop's last hide step is behind us.
        spinFor(std::chrono::duration_cast<std::chrono::milliseconds>(OutputWindows::kHideAfterStop) + 200ms);

        // The hidden page starts a navigation, which is cancelled before any answer.
        WebKitWebView *view = windows.outputWebView();
        ASSERT_EQ(evaluateIn(view, "location.href = '/never'; 'going'"), "going");
        ASSERT_TRUE(spinUntil([&] { return site->requestCount("/never") > 0; }, 10s));
        // The UI process learns of the load through the web process, perhaps after the server saw the request.
        ASSERT_TRUE(spinUntil([&] { return webkit_web_view_is_loading(view); }, 10s));
        webkit_web_view_stop_loading(view);
        ASSERT_TRUE(spinUntil([&] { return !webkit_web_view_is_loading(view); }, 10s));
        spinFor(300ms);
        EXPECT_TRUE(hidden(app)) << "a cancelled load showed the Output window";

        // A load that really fails still shows it.
        site->setResponse("/gone", answer(demo::CannedResponse::Kind::Drop));
        ASSERT_EQ(evaluateIn(view, "location.href = '/gone'; 'going'"), "going");
        EXPECT_TRUE(spinUntil([&] { return !hidden(app); }, 10s)) << "a failed load did not show the Output window";
    });
}

} // namespace
} // namespace halvio
