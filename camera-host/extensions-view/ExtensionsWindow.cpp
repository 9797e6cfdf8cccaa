/*
 * Shows the camera extensions in a GTK window and lets the user approve or remove them. Widgets
 * are touched on the main thread, while the blocking service calls run one at a time on a serial
 * queue and post their answers back to the main queue. Those answers hold the window weakly, so
 * one that comes too late is dropped. A timer asks for the list every two seconds, and each
 * approval or removal asks again when it ends.
 */
#include "camera-extensions/ExtensionsWindow.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/settings/BuildSettings.h"

#include <chrono>
#include <sys/eventfd.h>
#include <unistd.h>

namespace camera::approval {

namespace {

constexpr std::chrono::seconds kRefreshInterval{2};

// The button carries an action name and the identifier as its target, so it needs no pointer to
// the window; the "app." prefix leads GTK to the application's action of that name. The new
// variant is floating, and the button takes it over, so nothing is released here.
GtkWidget *actionButton(const char *label, const char *action, const std::string &identifier)
{
    GtkWidget *button = gtk_button_new_with_label(label);
    gtk_actionable_set_action_name(GTK_ACTIONABLE(button), action);
    gtk_actionable_set_action_target_value(GTK_ACTIONABLE(button), g_variant_new_string(identifier.c_str()));
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    return button;
}

GtkWidget *entryRow(const ExtensionEntry &entry)
{
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(row), 8);

    GtkWidget *names = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    GtkWidget *identifier = gtk_label_new(entry.identifier.c_str());
    gtk_label_set_xalign(GTK_LABEL(identifier), 0);
    gtk_label_set_selectable(GTK_LABEL(identifier), true);
    const std::string details = "Version " + entry.version + " · " + stateLabel(entry.state);
    GtkWidget *state = gtk_label_new(details.c_str());
    gtk_label_set_xalign(GTK_LABEL(state), 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(state), "dim-label");
    gtk_box_pack_start(GTK_BOX(names), identifier, false, false, 0);
    gtk_box_pack_start(GTK_BOX(names), state, false, false, 0);
    gtk_box_pack_start(GTK_BOX(row), names, true, true, 0);

    // A waiting extension gets both Approve and Remove, an active or failed one only Remove, and
    // one being uninstalled neither.
    if (entry.state == ExtensionState::waitingForApproval)
        gtk_box_pack_start(GTK_BOX(row), actionButton("Approve", "app.approve", entry.identifier), false, false, 0);
    if (entry.state != ExtensionState::uninstalling)
        gtk_box_pack_start(GTK_BOX(row), actionButton("Remove", "app.remove", entry.identifier), false, false, 0);
    return row;
}

} // namespace

std::shared_ptr<ExtensionsWindow> ExtensionsWindow::create(GtkApplication *application)
{
    std::shared_ptr<ExtensionsWindow> window(new ExtensionsWindow(application));
    // A separate step because weak_from_this() is still empty inside the constructor, and the
    // timer needs it.
    window->start();
    return window;
}

ExtensionsWindow::ExtensionsWindow(GtkApplication *application)
    : window_(gtk_application_window_new(application)), closing_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      service_(std::make_unique<platform::SerialQueue>(platform::build::suite(".camera-extensions")))
{
    gtk_window_set_title(GTK_WINDOW(window_), "Camera Extensions");
    gtk_window_set_default_size(GTK_WINDOW(window_), 560, 320);

    GtkWidget *content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(content), 12);
    GtkWidget *intro = gtk_label_new("Camera extensions add cameras that every camera application can use. "
                                     "An extension starts only once you approve it here.");
    gtk_label_set_line_wrap(GTK_LABEL(intro), true);
    gtk_label_set_xalign(GTK_LABEL(intro), 0);
    gtk_box_pack_start(GTK_BOX(content), intro, false, false, 0);

    list_ = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list_), GTK_SELECTION_NONE);
    GtkWidget *placeholder = gtk_label_new("No camera extensions are installed.");
    gtk_widget_show(placeholder);
    gtk_list_box_set_placeholder(GTK_LIST_BOX(list_), placeholder);
    GtkWidget *scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(scroller), list_);
    gtk_box_pack_start(GTK_BOX(content), scroller, true, true, 0);

    message_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(message_), 0);
    gtk_label_set_line_wrap(GTK_LABEL(message_), true);
    gtk_box_pack_start(GTK_BOX(content), message_, false, false, 0);
    gtk_container_add(GTK_CONTAINER(window_), content);
    gtk_widget_show_all(content);
    // Closing the window ends the application; answers still on their way find no widgets.
    g_signal_connect_swapped(window_, "destroy", G_CALLBACK(+[](ExtensionsWindow *self) {
                                 self->window_ = self->list_ = self->message_ = nullptr;
                             }),
                             this);
}

ExtensionsWindow::~ExtensionsWindow()
{
    // The widget can outlive this object, and its destroy handler holds a plain pointer to it;
    // left connected, the handler would write into freed memory. A null window_ means the widget
    // is already destroyed.
    if (window_)
        g_signal_handlers_disconnect_by_data(window_, this);
    refreshTimer_.reset();
    // A request under way stops waiting at once; its answer finds this window gone.
    uint64_t one = 1;
    // Raises the eventfd's counter, which makes the descriptor readable; the service calls watch
    // for that through their cancel argument.
    ssize_t written = write(closing_.get(), &one, sizeof one);
    (void)written;
    // Queued work holds the bare descriptor number, so the queue is released while closing_ is
    // still open, and after the signal, so that a call under way has already been told to stop.
    service_.reset();
}

void ExtensionsWindow::start()
{
    refreshTimer_ = platform::MainQueue::shared().scheduleTimer(
        std::chrono::nanoseconds(0), kRefreshInterval, std::chrono::milliseconds(100),
        platform::weakTask(weak_from_this(), [](ExtensionsWindow &window) { window.refresh(); }));
}

void ExtensionsWindow::present()
{
    if (window_)
        gtk_window_present(GTK_WINDOW(window_));
}

void ExtensionsWindow::approve(const std::string &identifier)
{
    // The work runs on another thread after this method has returned, so it takes a copy of the
    // identifier and the descriptor number, and no pointer to the window.
    runThenRefresh([identifier, cancel = closing_.get()](std::string &error) {
        return approveExtension(identifier, error, cancel);
    });
}

void ExtensionsWindow::remove(const std::string &identifier)
{
    runThenRefresh([identifier, cancel = closing_.get()](std::string &error) {
        return removeExtension(identifier, error, cancel);
    });
}

// Success clears the message and failure shows the reason. The refresh that follows may find
// another one pending and do nothing; that one was queued behind this work on the serial queue, so
// it sees the result anyway.
void ExtensionsWindow::runThenRefresh(std::function<bool(std::string &error)> work)
{
    std::weak_ptr<ExtensionsWindow> self = weak_from_this();
    service_->async([self, work = std::move(work)] {
        std::string error;
        const bool done = work(error);
        platform::MainQueue::shared().async(platform::weakTask(self, [done, error](ExtensionsWindow &window) {
            window.showMessage(done ? std::string() : error);
            window.refresh();
        }));
    });
}

void ExtensionsWindow::refresh()
{
    // One listing at a time: with a service that takes five seconds to answer, ticks every two
    // seconds would otherwise pile up on the queue and delay approvals and removals. The flag is
    // set and cleared on the main thread, so it needs no lock.
    if (refreshing_)
        return;
    refreshing_ = true;
    std::weak_ptr<ExtensionsWindow> self = weak_from_this();
    // A service that does not answer costs one refresh its time limit; the
    // next refresh asks again.
    service_->async([self, cancel = closing_.get()] {
        std::string error;
        auto entries = listExtensions(error, cancel);
        platform::MainQueue::shared().async(platform::weakTask(self, [entries, error](ExtensionsWindow &window) {
            // Cleared whether or not the listing succeeded, or a single failure would stop all
            // later refreshes.
            window.refreshing_ = false;
            // A failed listing changes only the message; the rows from the last good answer stay.
            if (entries)
                window.show(*entries);
            else
                window.showMessage(error);
        }));
    });
}

void ExtensionsWindow::show(const std::vector<ExtensionEntry> &entries)
{
    // Rows are rebuilt only when something changed, so a button under the
    // pointer stays where it is.
    if (!list_ || (everShown_ && entries == shown_))
        return;
    // Lets the first answer through even when it is an empty list, which would equal the still
    // empty shown_.
    everShown_ = true;
    shown_ = entries;
    // GTK returns a fresh list of the children, so destroying rows does not disturb the walk;
    // g_list_free() then releases the list's nodes, not the widgets.
    GList *rows = gtk_container_get_children(GTK_CONTAINER(list_));
    for (GList *row = rows; row; row = row->next)
        gtk_widget_destroy(GTK_WIDGET(row->data));
    g_list_free(rows);
    for (const ExtensionEntry &entry : entries) {
        GtkWidget *row = entryRow(entry);
        gtk_widget_show_all(row);
        // Position -1 appends, which keeps the rows in the order the service gave.
        gtk_list_box_insert(GTK_LIST_BOX(list_), row, -1);
    }
}

void ExtensionsWindow::showMessage(const std::string &text)
{
    // Null once the window has been destroyed, when an answer can still arrive as long as this
    // object is held.
    if (message_)
        gtk_label_set_text(GTK_LABEL(message_), text.c_str());
}

} // namespace camera::approval
