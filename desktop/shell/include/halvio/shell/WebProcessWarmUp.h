// Starts the browser's web process while the main window is still being built.
#pragma once

#include <webkit2/webkit2.h>

namespace halvio {

// The engine spawns a view's web process at its first load, and that takes a
// few hundred milliseconds. The main page may only be requested once the
// window is on screen and the update gate has answered, so a hidden view of
// the same configuration loads about:blank right away, and the main view is
// created related to it: it then inherits the running process instead of
// starting one at the first request. about:blank touches no network.
//
// Bound to the main thread.
class WebProcessWarmUp {
public:
    // Takes no ownership of the arguments; the hidden view keeps its own references.
    WebProcessWarmUp(WebKitWebContext *context, WebKitUserContentManager *contentManager, WebKitSettings *settings);
    ~WebProcessWarmUp();
    WebProcessWarmUp(const WebProcessWarmUp &) = delete;
    WebProcessWarmUp &operator=(const WebProcessWarmUp &) = delete;

    // The view to pass as "related-view" when the main view is created.
    WebKitWebView *relatedView() const { return view_; }

private:
    WebKitWebView *view_;
};

} // namespace halvio
