// The main window: its content view, the main browser view in it and the loading overlay over it.
#pragma once

#include "halvio/navigation/MainPageController.h"
#include "halvio/shell/SignalConnections.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace halvio {

// The main page controller's view of the window. Closing the window only
// hides it. Widgets belong to GTK; the pointers here clear themselves when a
// widget goes.
//
// Bound to the main thread.
class MainWindow final : public MainPageView {
public:
    static constexpr int kWindowWidth = 1280;
    static constexpr int kWindowHeight = 820;

    explicit MainWindow(GtkApplication *application);
    ~MainWindow() override;
    MainWindow(const MainWindow &) = delete;
    MainWindow &operator=(const MainWindow &) = delete;

    // The content view around `browserView`, ready before the window is.
    void setBrowserView(WebKitWebView *browserView);
    // The window around the content view, shown and in front.
    void show(const std::string &title);
    // Shows the window again after it was closed.
    void present();
    // Runs `handler` once, when a loading overlay is first drawn.
    void whenOverlayDrawn(std::function<void()> handler);

    GtkWindow *window() const { return window_; }
    // The window while it is on screen, for dialogs to attach to.
    GtkWindow *visibleWindow() const;
    WebKitWebView *webView() const { return webView_; }

    // MainPageView
    bool hasBrowserView() const override { return webView_ != nullptr; }
    bool hasContentView() const override { return contentView_ != nullptr; }
    bool isLoadingOverlayShown() const override { return loadingOverlay_ != nullptr; }
    void addLoadingOverlay() override;
    void removeLoadingOverlay() override;
    std::optional<std::string> currentAddress() const override;
    void loadRequest(const std::string &url, bool noCacheHeader) override;
    void loadErrorDocument(const std::string &html) override;
    void stopLoading() override;

private:
    GtkApplication *const application_;
    GtkWindow *window_ = nullptr;
    GtkWidget *contentView_ = nullptr;
    WebKitWebView *webView_ = nullptr;
    GtkWidget *loadingOverlay_ = nullptr;
    std::function<void()> overlayDrawn_;
    SignalConnections connections_;
};

} // namespace halvio
