// The application menu, its actions and the About dialog.
#pragma once

#include "halvio/shell/DesktopEnvironment.h"
#include "halvio/shell/SignalConnections.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace halvio {

// The menu bar: the application menu ("About", "Quit", Control+Q) and, unless
// this is a local development build, the Website menu, one radio group whose
// state is the chosen host. Its actions live on the application as long as
// this does.
//
// Bound to the main thread.
class ApplicationMenu {
public:
    struct Hooks {
        // "Quit Halvio Desktop" and Control+Q: the standard termination.
        std::function<void()> quit;
        // An item of the Website menu, by host.
        std::function<void(const std::string &host)> chooseWebsite;
        // The window the About dialog belongs to, if any.
        std::function<GtkWindow *()> aboutParent;
    };

    ApplicationMenu(GtkApplication *application, BundleSettings bundle, Hooks hooks);
    // Takes its actions off the application.
    ~ApplicationMenu();
    ApplicationMenu(const ApplicationMenu &) = delete;
    ApplicationMenu &operator=(const ApplicationMenu &) = delete;

    // Installs the menu bar; with `websites`, the Website menu too, with the
    // item of `chosenHost` on.
    void install(const WebsiteCatalog *websites, const std::string &chosenHost);
    // Turns the Website menu's item of `host` on.
    void showChosenWebsite(const std::string &host);
    void showAbout() const;

private:
    GSimpleAction *addAction(GSimpleAction *action, GCallback activate);

    GtkApplication *const application_;
    const BundleSettings bundle_;
    const Hooks hooks_;
    // The actions this menu put on the application (one reference each).
    std::vector<GSimpleAction *> actions_;
    GSimpleAction *websiteAction_ = nullptr;
    SignalConnections connections_;
};

} // namespace halvio
