// Tirnelo's one face: a tray item (StatusNotifierItem) titled "Tirnelo" whose
// icon follows the activation status, and its menu: the status, the default
// format, the three picture switches, Install / Activate, Uninstall, Open
// Login Items & Extensions and Quit Tirnelo (Ctrl+Q).
//
// Main thread only.
#pragma once

#include "tirnelo/host/GObjectPtr.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>

typedef struct _AppIndicator AppIndicator;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace tirnelo {

class OutputTransformController;
class SystemExtensionManager;

class MenuContent {
public:
    MenuContent(std::shared_ptr<SystemExtensionManager> extensionManager, OutputTransformController &transform,
                std::filesystem::path appBundle, std::function<void()> quit);
    ~MenuContent();
    MenuContent(const MenuContent &) = delete;
    MenuContent &operator=(const MenuContent &) = delete;

    // The menu's content is about to appear: the camera gets the switches' transform.
    void menuWillAppear();

private:
    GtkWidget *addText(const char *label);
    GtkWidget *addToggle(const char *label, bool active, void (*toggled)(GtkCheckMenuItem *, gpointer));
    GtkWidget *addButton(const char *label, void (*activated)(GtkMenuItem *, gpointer));
    void addDivider();
    void showStatus();
    void watchMenuOpening();

    std::shared_ptr<SystemExtensionManager> extensionManager_;
    OutputTransformController &transform_;
    const std::filesystem::path appBundle_;
    std::function<void()> quit_;

    GtkWidget *menu_ = nullptr; // owned by the indicator once set
    GtkWidget *statusItem_ = nullptr;
    GObjectPtr<GtkAccelGroup> accelerators_;
    GObjectPtr<AppIndicator> indicator_;
    GObjectPtr<DbusmenuMenuitem> root_; // the menu as the panel sees it
};

} // namespace tirnelo
