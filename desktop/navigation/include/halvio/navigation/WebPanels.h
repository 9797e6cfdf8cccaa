#pragma once

#include <platform/dispatch/Queue.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace halvio {

// The page's file input: a native chooser titled "Choose Halvio reference
// image" for images, movies and audio, several files only when the input
// allows it. Returns at once; the request is answered on `mainQueue` when the
// chooser ends. `parent` may be null.
void runReferenceFileChooser(GtkWindow *parent, WebKitFileChooserRequest *request, platform::Queue &mainQueue);

// Every prompt() of every page: a masked "Connect to OBS" entry with
// "Connect" and "Cancel", run modally. "Connect" answers with the text, even
// an empty one; any other ending answers as a cancelled prompt.
void runConnectPrompt(GtkWindow *parent, WebKitScriptDialog *dialog);

// Camera and microphone go to the web application's own sites without a
// question; sharing the screen is always asked.
bool grantsMediaCaptureWithoutAsking(const std::string &originHost, const std::vector<std::string> &trustedHosts,
                                     bool forScreen);

// The title and text of the question for a request of `originHost` (empty:
// "this page").
struct MediaCaptureQuestion {
    std::string title;
    std::string text;
};
MediaCaptureQuestion mediaCaptureQuestion(const std::string &originHost, bool video, bool audio, bool screen);

// The question any other page's camera or microphone request gets, and every
// request to share the screen (worded for the screen). WebKitGTK
// has no question of its own (unanswered requests are denied), so this is the
// browser's standard one.
void askMediaCapturePermission(GtkWindow *parent, WebKitPermissionRequest *request, const std::string &originHost);

} // namespace halvio
