/*
 * Tells the user about a required update in modal alerts and then hands over to the caller's quit
 * callback. Both alerts go through one helper, which blocks in a nested main loop until the user
 * responds and returns the chosen response. The second alert appears only when the download
 * address could not be opened.
 */
#include "halvio/update/RequiredUpdateAlert.h"

#include "halvio/update/UpdateLog.h"

namespace halvio {

namespace {

// Positive, because GTK keeps the negative response ids for itself, such as the one for a closed
// dialog.
constexpr int kDownloadResponse = 1;
constexpr int kQuitResponse = 2;

int runAlert(GtkWindow *parent, GtkMessageType type, const char *title, const char *text,
             std::initializer_list<std::pair<const char *, int>> buttons)
{
    GtkWidget *alert = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", title);
    gtk_window_set_title(GTK_WINDOW(alert), title);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(alert), "%s", text);
    for (const auto &[label, response] : buttons)
        gtk_dialog_add_button(GTK_DIALOG(alert), label, response);
    // The first button is the default, so `buttons` must not be empty.
    gtk_dialog_set_default_response(GTK_DIALOG(alert), buttons.begin()->second);
    const int response = gtk_dialog_run(GTK_DIALOG(alert));
    // gtk_dialog_run leaves the dialog alive, so it has to be destroyed here.
    gtk_widget_destroy(alert);
    return response;
}

} // namespace

void runRequiredUpdateAlert(GtkWindow *parent, const std::string &downloadURL, const std::function<void()> &quit)
{
    const int response = runAlert(
        parent, GTK_MESSAGE_WARNING, "Halvio Desktop Update Required",
        "A required update is available. Download it, quit Halvio Desktop, then open the DMG and replace Halvio "
        "Desktop in Applications. Your Tirnelo setup is separate and does not need to be reinstalled.",
        {{"Download Update", kDownloadResponse}, {"Quit Halvio Desktop", kQuitResponse}});
    // Closing the alert gives neither of our ids, so it quits as well.
    if (response != kDownloadResponse)
        return quit();

    if (g_app_info_launch_default_for_uri(downloadURL.c_str(), nullptr, nullptr))
        return quit();

    updateLog().notice("Halvio could not open the required update URL: " + downloadURL);
    GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_clear(clipboard);
    gtk_clipboard_set_text(clipboard, downloadURL.c_str(), -1);
    // Asks for the text to be kept after this process ends, since quitting comes next.
    gtk_clipboard_store(clipboard);
    runAlert(parent, GTK_MESSAGE_ERROR, "Could Not Open the Update",
             "The download link has been copied. Open it in a browser to update Halvio Desktop.",
             {{"Quit Halvio Desktop", kQuitResponse}});
    quit();
}

} // namespace halvio
