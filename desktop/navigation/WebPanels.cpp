/*
 * Shows native GTK dialogs for what a web page asks of the user and turns their endings into
 * answers for WebKit. The file chooser and the media question return at once and answer from a
 * "response" handler, so each holds its own reference on the request until then. The prompt
 * instead blocks in a nested main loop, because its answer has to be in the script dialog before
 * the function returns. Whether media access needs a question at all is decided by a separate
 * function without side effects.
 */
#include "halvio/navigation/WebPanels.h"

#include "halvio/navigation/Uri.h"

namespace halvio {

namespace {

// Carries one chooser run from runReferenceFileChooser, which allocates it, to fileChooserEnded,
// which deletes it. It owns a reference on the request and one on the chooser; the queue is only
// borrowed and must outlive the dialog.
struct FileChooserSession {
    WebKitFileChooserRequest *request;
    GtkFileChooserNative *chooser;
    platform::Queue *mainQueue;
};

void fileChooserEnded(GtkNativeDialog *dialog, int response, gpointer data)
{
    auto *session = static_cast<FileChooserSession *>(data);
    std::vector<std::string> files;
    // Any other response leaves `files` empty, which the queued task answers as a cancellation.
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList *chosen = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList *item = chosen; item; item = item->next)
            files.emplace_back(static_cast<char *>(item->data));
        g_slist_free_full(chosen, g_free);
    }
    // Copied out because the session is deleted below, possibly before the task runs. The
    // session's reference on the request passes to the task, which drops it after answering.
    WebKitFileChooserRequest *request = session->request;
    session->mainQueue->async([request, files] {
        if (files.empty()) {
            webkit_file_chooser_request_cancel(request);
        } else {
            // WebKit takes a null-terminated array of C strings. The pointers borrow from the
            // captured `files`, which therefore has to outlive the call.
            std::vector<const char *> names;
            for (const std::string &file : files)
                names.push_back(file.c_str());
            names.push_back(nullptr);
            webkit_file_chooser_request_select_files(request, names.data());
        }
        g_object_unref(request);
    });
    g_object_unref(session->chooser);
    delete session;
}

} // namespace

void runReferenceFileChooser(GtkWindow *parent, WebKitFileChooserRequest *request, platform::Queue &mainQueue)
{
    // A native chooser is a plain GObject rather than a widget, so no parent or toolkit list keeps
    // it alive; the reference returned here is held by the session until the response.
    GtkFileChooserNative *chooser = gtk_file_chooser_native_new("Choose Halvio reference image", parent,
                                                                GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser),
                                         webkit_file_chooser_request_get_select_multiple(request));
    GtkFileFilter *filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "Images, movies and audio");
    gtk_file_filter_add_mime_type(filter, "image/*");
    gtk_file_filter_add_mime_type(filter, "video/*");
    gtk_file_filter_add_mime_type(filter, "audio/*");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);

    // As a sheet of the window when there is one, else free-standing.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parent != nullptr);
    auto *session = new FileChooserSession{WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)), chooser, &mainQueue};
    g_signal_connect(chooser, "response", G_CALLBACK(fileChooserEnded), session);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void runConnectPrompt(GtkWindow *parent, WebKitScriptDialog *dialog)
{
    GtkWidget *alert = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                              GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Connect to OBS");
    gtk_window_set_title(GTK_WINDOW(alert), "Connect to OBS");
    // The message comes from the page, so it is passed as an argument to "%s"; used as the format
    // itself, a "%" in it would be interpreted.
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(alert), "%s",
                                             webkit_script_dialog_get_message(dialog));
    gtk_dialog_add_button(GTK_DIALOG(alert), "Connect", GTK_RESPONSE_ACCEPT);
    gtk_dialog_add_button(GTK_DIALOG(alert), "Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_set_default_response(GTK_DIALOG(alert), GTK_RESPONSE_ACCEPT);

    GtkWidget *field = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(field), false);
    gtk_entry_set_input_purpose(GTK_ENTRY(field), GTK_INPUT_PURPOSE_PASSWORD);
    // Together with the default response set above, Enter in the field acts as "Connect".
    gtk_entry_set_activates_default(GTK_ENTRY(field), true);
    gtk_widget_set_size_request(field, 280, 24);
    const char *defaultText = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(field), defaultText ? defaultText : "");
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(alert))), field);
    gtk_widget_show_all(alert);
    gtk_widget_grab_focus(field);

    // Without a parent window the alert is still modal for the whole application.
    const int response = gtk_dialog_run(GTK_DIALOG(alert));
    // The entry owns the returned text, so it is handed over before the alert is destroyed.
    // Without this call the page's prompt() yields null, which differs from an empty answer.
    if (response == GTK_RESPONSE_ACCEPT)
        webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(field)));
    gtk_widget_destroy(alert);
}

bool grantsMediaCaptureWithoutAsking(const std::string &originHost, const std::vector<std::string> &trustedHosts,
                                     bool forScreen)
{
    // Only the origin is lower-cased, so entries of `trustedHosts` must already be lower case. The
    // whole host has to match: "App.Example" matches "app.example", but "sub.app.example" does
    // not.
    const std::string host = lowerAscii(originHost);
    if (host.empty() || forScreen)
        return false;
    for (const std::string &trusted : trustedHosts)
        if (host == trusted)
            return true;
    return false;
}

MediaCaptureQuestion mediaCaptureQuestion(const std::string &originHost, bool video, bool audio, bool screen)
{
    const std::string who = originHost.empty() ? "this page" : originHost;
    // Screen sharing takes precedence over the two device flags, so a screen request that also has
    // audio is still worded for the screen.
    if (screen)
        return {"Screen Sharing", "Allow " + who + " to see and record your screen?"};
    const char *what = video && audio ? "your camera and microphone" : video ? "your camera" : "your microphone";
    return {"Camera and Microphone", "Allow " + who + " to use " + what + "?"};
}

void askMediaCapturePermission(GtkWindow *parent, WebKitPermissionRequest *request, const std::string &originHost)
{
    // These defaults word any request that is not a user-media one as camera and microphone.
    bool video = true;
    bool audio = true;
    bool screen = false;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto *media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        video = webkit_user_media_permission_is_for_video_device(media);
        audio = webkit_user_media_permission_is_for_audio_device(media);
        screen = webkit_user_media_permission_is_for_display_device(media);
    }
    const MediaCaptureQuestion wording = mediaCaptureQuestion(originHost, video, audio, screen);
    GtkWidget *question = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                                 GTK_BUTTONS_NONE, "%s", wording.text.c_str());
    gtk_window_set_title(GTK_WINDOW(question), wording.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(question), "Don't Allow", GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(GTK_DIALOG(question), "Allow", GTK_RESPONSE_ACCEPT);
    // Enter refuses by default, so a stray key press does not grant access.
    gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_REJECT);
    // The signal connection owns the extra reference and its destroy notifier releases it, even
    // when the question is destroyed along with its parent and no button was pressed. Closing the
    // window counts as a response other than accept and denies.
    g_signal_connect_data(
        question, "response",
        G_CALLBACK(+[](GtkDialog *dialog, int response, gpointer data) {
            auto *pending = WEBKIT_PERMISSION_REQUEST(data);
            if (response == GTK_RESPONSE_ACCEPT)
                webkit_permission_request_allow(pending);
            else
                webkit_permission_request_deny(pending);
            gtk_widget_destroy(GTK_WIDGET(dialog));
        }),
        g_object_ref(request), [](gpointer data, GClosure *) { g_object_unref(data); }, GConnectFlags(0));
    gtk_widget_show_all(question);
}

} // namespace halvio
