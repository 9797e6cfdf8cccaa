#pragma once

#include "halvio/shell/HalvioApplication.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvio::testing {

// Runs HalvioDesktop in the test process with a real browser view, and lets
// a test script act on it from inside its event loop.
class DesktopHarness {
public:
    explicit DesktopHarness(DesktopEnvironment environment);
    ~DesktopHarness();

    // Runs the application; `script` runs inside its event loop right after
    // launch. When the script returns the application is quit unless it has
    // ended already. Returns the application's exit status.
    int run(const std::function<void()> &script);

    HalvioAppDelegate &delegate() { return application_.delegate(); }
    GtkApplication *gtkApplication() { return application_.gtkApplication(); }
    // True once the application has ended ("shutdown" was emitted).
    bool hasShutDown() const { return shutDown_; }

    // Evaluates `script` in the main view and returns its result as text.
    // Absent when evaluation fails or takes longer than 5 s.
    std::optional<std::string> evaluate(const std::string &script);
    // Waits until `script` evaluates to `expected`.
    bool waitForScriptValue(const std::string &script, const std::string &expected,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    HalvioApplication application_;
    bool shutDown_ = false;
};

// A local development build on `bootstrapURL` (plain http on 127.0.0.1: no
// update gate), as the demo runs it, loading its web process extension from
// `webProcessExtensions`.
DesktopEnvironment localDevelopmentEnvironment(const std::string &bootstrapURL,
                                               const std::filesystem::path &webProcessExtensions);

// Evaluates `script` in `view` and returns its result as text. Absent when
// there is no view, or evaluation fails or takes longer than 5 s.
std::optional<std::string> evaluateIn(WebKitWebView *view, const std::string &script);

// A visible toplevel window with this title, if any.
GtkWindow *findWindow(const std::string &title);

// Answers the dialog titled `title` once it shows, from inside whatever loop
// shows it (a modal run included). Cancelled when destroyed.
class DialogResponder {
public:
    DialogResponder(std::string title, std::function<void(GtkWindow *)> answer);
    ~DialogResponder();
    DialogResponder(const DialogResponder &) = delete;
    DialogResponder &operator=(const DialogResponder &) = delete;

    bool answered() const { return answered_; }

private:
    std::string title_;
    std::function<void(GtkWindow *)> answer_;
    guint poll_ = 0;
    bool answered_ = false;
};

// Presses the dialog button labelled `label`.
void pressDialogButton(GtkWindow *dialog, const std::string &label);

} // namespace halvio::testing
