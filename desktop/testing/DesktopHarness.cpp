/*
 * Runs the desktop application inside a test process and lets a script drive it from within its
 * own main loop. The run method queues the script as an idle callback, starts the application and
 * blocks until it ends. Page scripts, window lookups and dialog answers all work by spinning or
 * polling that same loop, so they belong on its thread. The destructor closes leftover windows and
 * spins briefly.
 */
#include "halvio/testing/DesktopHarness.h"

#include "halvio/testing/MainLoop.h"

#include <platform/dispatch/MainQueue.h>
#include <platform/settings/BuildSettings.h>

#include <webkit2/webkit2.h>

namespace halvio::testing {

DesktopHarness::DesktopHarness(DesktopEnvironment environment)
    : application_(std::move(environment))
{
    // Records a shutdown however it came about, so that run() does not ask an application that has
    // already ended to quit.
    g_signal_connect(application_.gtkApplication(), "shutdown", G_CALLBACK(+[](GApplication *, gpointer self) {
                         static_cast<DesktopHarness *>(self)->shutDown_ = true;
                     }),
                     this);
}

DesktopHarness::~DesktopHarness()
{
    // The handler holds a raw pointer to this harness, so it must go before the harness does.
    g_signal_handlers_disconnect_by_data(application_.gtkApplication(), this);
    // Close what the run left open, so that the engine's processes go too.
    GList *windows = g_list_copy(gtk_application_get_windows(application_.gtkApplication()));
    // Destroying a window takes it off the application's own list, so the loop walks a copy.
    for (GList *item = windows; item; item = item->next)
        gtk_widget_destroy(GTK_WIDGET(item->data));
    g_list_free(windows);
    spinFor(std::chrono::milliseconds(50));
}

int DesktopHarness::run(const std::function<void()> &script)
{
    // Lives on this stack frame: the idle callback reads it while application_.run() below is
    // still blocking.
    struct Run {
        DesktopHarness *harness;
        const std::function<void()> *script;
    } state{this, &script};
    g_idle_add_full(
        G_PRIORITY_DEFAULT, // before the engine's own work, right after launch
        [](gpointer data) -> gboolean {
            auto *run = static_cast<Run *>(data);
            (*run->script)();
            // The script may have shut the application down itself, for example by closing it as a
            // user would.
            if (!run->harness->shutDown_)
                g_application_quit(G_APPLICATION(run->harness->application_.gtkApplication()));
            return G_SOURCE_REMOVE;
        },
        &state, nullptr);
    char program[] = "halvio-desktop";
    char *argv[] = {program, nullptr};
    return application_.run(1, argv);
}

std::optional<std::string> DesktopHarness::evaluate(const std::string &script)
{
    return evaluateIn(delegate().mainWebView(), script);
}

DesktopEnvironment localDevelopmentEnvironment(const std::string &bootstrapURL,
                                               const std::filesystem::path &webProcessExtensions)
{
    BundleSettings bundle;
    bundle.displayName = "Halvio Desktop";
    bundle.shortVersion = "0.1.0";
    bundle.buildNumber = "1";
    bundle.webURL = bootstrapURL;
    return DesktopEnvironment{platform::MainQueue::shared(),
                              platform::UserDefaults::standard(platform::build::suite(".desktop")),
                              WebsiteCatalog({{"127.0.0.1", "Halvio (127.0.0.1)", bootstrapURL}}),
                              bundle,
                              {"halvio-desktop"},
                              "macos",
                              "x86_64",
                              webProcessExtensions};
}

// Turns the asynchronous evaluation into a blocking call by spinning the main loop until the
// callback sets done. The answer is the value's string form, so a script yielding 2 gives "2". No
// value comes back for a null view, a failed script or a wait of more than 5 seconds.
std::optional<std::string> evaluateIn(WebKitWebView *view, const std::string &script)
{
    if (!view)
        return std::nullopt;
    struct Result {
        bool done = false;
        std::optional<std::string> value;
    };
    auto result = std::make_shared<Result>();
    // The callback owns its own reference, released there. If the wait times out first, a late
    // callback still writes to live memory rather than to a finished stack frame.
    auto *holder = new std::shared_ptr<Result>(result);
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject *source, GAsyncResult *asyncResult, gpointer data) {
            std::shared_ptr<Result> result = *static_cast<std::shared_ptr<Result> *>(data);
            delete static_cast<std::shared_ptr<Result> *>(data);
            JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), asyncResult, nullptr);
            if (value) {
                char *text = jsc_value_to_string(value);
                result->value = text ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            result->done = true;
        },
        holder);
    spinUntil([&] { return result->done; }, std::chrono::seconds(5));
    return result->value;
}

bool DesktopHarness::waitForScriptValue(const std::string &script, const std::string &expected,
                                        std::chrono::milliseconds timeout)
{
    // The deadline is looked at only between evaluations, and one evaluation may wait 5 seconds
    // itself, so the call can outlast a shorter timeout.
    return spinUntil([&] { return evaluate(script) == expected; }, timeout);
}

// Returns the first visible top-level window with exactly this title, or null. The caller does not
// own the window; only the list is freed here.
GtkWindow *findWindow(const std::string &title)
{
    GList *toplevels = gtk_window_list_toplevels();
    GtkWindow *found = nullptr;
    for (GList *item = toplevels; item && !found; item = item->next) {
        GtkWindow *window = GTK_WINDOW(item->data);
        const char *windowTitle = gtk_window_get_title(window);
        if (windowTitle && title == windowTitle && gtk_widget_get_visible(GTK_WIDGET(window)))
            found = window;
    }
    g_list_free(toplevels);
    return found;
}

DialogResponder::DialogResponder(std::string title, std::function<void(GtkWindow *)> answer)
    : title_(std::move(title))
    , answer_(std::move(answer))
{
    // Polling lets the answer arrive while a modal dialog runs its own nested loop and blocks the
    // code that opened it.
    poll_ = g_timeout_add(
        30,
        [](gpointer data) -> gboolean {
            auto *self = static_cast<DialogResponder *>(data);
            GtkWindow *dialog = findWindow(self->title_);
            if (!dialog)
                return G_SOURCE_CONTINUE;
            // Returning G_SOURCE_REMOVE ends the timer, so its id is cleared here; otherwise the
            // destructor would remove a source that no longer exists. One responder answers one
            // dialog.
            self->poll_ = 0;
            self->answered_ = true;
            self->answer_(dialog);
            return G_SOURCE_REMOVE;
        },
        this);
}

DialogResponder::~DialogResponder()
{
    if (poll_)
        g_source_remove(poll_);
}

namespace {

// Searches depth first, the widget itself before its children, for an exact label match.
GtkWidget *findButton(GtkWidget *widget, const std::string &label)
{
    if (GTK_IS_BUTTON(widget)) {
        const char *text = gtk_button_get_label(GTK_BUTTON(widget));
        if (text && label == text)
            return widget;
    }
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget *found = nullptr;
    for (GList *item = children; item && !found; item = item->next)
        found = findButton(GTK_WIDGET(item->data), label);
    g_list_free(children);
    return found;
}

} // namespace

// Does nothing when no button carries the label.
void pressDialogButton(GtkWindow *dialog, const std::string &label)
{
    if (GtkWidget *button = findButton(GTK_WIDGET(dialog), label))
        gtk_button_clicked(GTK_BUTTON(button));
}

} // namespace halvio::testing
