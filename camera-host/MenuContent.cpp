/*
 * Builds the tray menu and its indicator and ties them to the extension manager and the transform
 * controller. The constructor's order matters: rows first, then the indicator that shows the menu,
 * then the status and the opening handlers, which both need the indicator. From then on callbacks
 * drive it: rows call the controller, the manager or quit_, status changes arrive in showStatus,
 * and opening the menu leads to menuWillAppear. The callbacks carry a bare pointer to the object,
 * so it must stay at one address while they are connected.
 */
#include "tirnelo/host/MenuContent.h"

#include "CameraFormat.h"
#include "FormatCatalog.h"
#include "tirnelo/host/OutputTransformController.h"
#include "tirnelo/host/SettingsLinks.h"
#include "tirnelo/host/StatusIcons.h"
#include "tirnelo/host/SystemExtensionManager.h"
#include "platform/settings/BuildSettings.h"

#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <string>

namespace tirnelo {

namespace {

// data must be the MenuContent pointer that was given when the signal was connected; the cast
// cannot check this.
MenuContent &owner(gpointer data)
{
    return *static_cast<MenuContent *>(data);
}

bool themeHasIcon(std::string_view name)
{
    // GTK needs a null-terminated name, which a string_view does not promise, hence the copy.
    return gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), std::string(name).c_str());
}

} // namespace

MenuContent::MenuContent(std::shared_ptr<SystemExtensionManager> extensionManager,
                         OutputTransformController &transform, std::filesystem::path appBundle,
                         std::function<void()> quit)
    : extensionManager_(std::move(extensionManager)), transform_(transform), appBundle_(std::move(appBundle)),
      quit_(std::move(quit)), menu_(gtk_menu_new()), accelerators_(gtk_accel_group_new())
{
    gtk_menu_set_accel_group(GTK_MENU(menu_), accelerators_.get());

    addText("Tirnelo");
    // Kept so that showStatus can relabel this row later.
    statusItem_ = addText(extensionManager_->status().message().c_str());
    const std::string defaultFormat = "Default format: " + FormatCatalog::standard().defaultFormat().label();
    addText(defaultFormat.c_str());
    addDivider();
    // The lambdas capture nothing because they are passed as plain function pointers; the object
    // arrives through data.
    addToggle("Mirror (horizontal)", transform_.mirrored(), [](GtkCheckMenuItem *item, gpointer data) {
        owner(data).transform_.setMirrored(gtk_check_menu_item_get_active(item));
    });
    addToggle("Flip (vertical)", transform_.flippedVertically(), [](GtkCheckMenuItem *item, gpointer data) {
        owner(data).transform_.setFlippedVertically(gtk_check_menu_item_get_active(item));
    });
    addToggle("Rotate 180°", transform_.rotated180(), [](GtkCheckMenuItem *item, gpointer data) {
        owner(data).transform_.setRotated180(gtk_check_menu_item_get_active(item));
    });
    addDivider();
    addButton("Install / Activate",
              [](GtkMenuItem *, gpointer data) { owner(data).extensionManager_->activateExtension(); });
    addButton("Uninstall", [](GtkMenuItem *, gpointer data) { owner(data).extensionManager_->deactivateExtension(); });
    addButton("Open Login Items & Extensions",
              [](GtkMenuItem *, gpointer data) { openLoginItemsAndExtensions(owner(data).appBundle_); });
    addDivider();
    GtkWidget *quitItem = addButton("Quit Tirnelo", [](GtkMenuItem *, gpointer data) { owner(data).quit_(); });
    gtk_widget_add_accelerator(quitItem, "activate", accelerators_.get(), GDK_KEY_q, GDK_CONTROL_MASK,
                               GTK_ACCEL_VISIBLE);
    // Menu items start hidden in GTK, so this runs once the rows are in place.
    gtk_widget_show_all(menu_);

    const std::string identifier(platform::build::cameraBundle);
    // The fallback icon serves only until showStatus sets the one for the current status.
    indicator_.reset(app_indicator_new(identifier.c_str(), std::string(kFallbackIconName).c_str(),
                                       APP_INDICATOR_CATEGORY_HARDWARE));
    app_indicator_set_title(indicator_.get(), "Tirnelo");
    app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_));
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    // Uses both statusItem_ and indicator_, so it has to come after their creation.
    showStatus();
    watchMenuOpening();

    extensionManager_->observe([this](const ActivationStatus &) { showStatus(); });
}

MenuContent::~MenuContent()
{
    // The handlers hold a bare pointer to this object. They are disconnected before anything is
    // released, since the menu and the root item can have other owners and emit signals later.
    g_signal_handlers_disconnect_by_data(menu_, this);
    if (root_) {
        g_signal_handlers_disconnect_by_data(root_.get(), this);
        root_.reset();
    }
    indicator_.reset();
}

GtkWidget *MenuContent::addText(const char *label)
{
    // Text rows are not commands: they cannot be chosen.
    GtkWidget *item = gtk_menu_item_new_with_label(label);
    gtk_widget_set_sensitive(item, false);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    return item;
}

GtkWidget *MenuContent::addToggle(const char *label, bool active, void (*toggled)(GtkCheckMenuItem *, gpointer))
{
    GtkWidget *item = gtk_check_menu_item_new_with_label(label);
    // Set before the handler is connected: showing the stored switch changes nothing.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), active);
    g_signal_connect(item, "toggled", G_CALLBACK(toggled), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    return item;
}

GtkWidget *MenuContent::addButton(const char *label, void (*activated)(GtkMenuItem *, gpointer))
{
    GtkWidget *item = gtk_menu_item_new_with_label(label);
    g_signal_connect(item, "activate", G_CALLBACK(activated), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    return item;
}

void MenuContent::addDivider()
{
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
}

void MenuContent::showStatus()
{
    // The message serves twice, as the row's label and as the icon's description for assistive
    // technology.
    const ActivationStatus &status = extensionManager_->status();
    const std::string message = status.message();
    gtk_menu_item_set_label(GTK_MENU_ITEM(statusItem_), message.c_str());
    // Passing the theme check along lets the choice of icon depend on what the current theme
    // offers.
    const std::string icon(statusIconName(status, themeHasIcon));
    app_indicator_set_icon_full(indicator_.get(), icon.c_str(), message.c_str());
}

void MenuContent::watchMenuOpening()
{
    // A panel announces the menu over D-Bus (AboutToShow, then the "opened"
    // event, on the root item); without a panel the indicator pops the
    // GtkMenu up itself, which maps it. Either way the camera gets the
    // transform; writing it twice is harmless.
    g_signal_connect_swapped(menu_, "map", G_CALLBACK(+[](MenuContent *self) { self->menuWillAppear(); }),
                             this);
    DbusmenuServer *server = nullptr;
    // g_object_get hands over a reference of its own: the server's is dropped below, and the root
    // item's passes to root_.
    g_object_get(indicator_.get(), "dbus-menu-server", &server, nullptr);
    // Without a server only the map handler above remains.
    if (!server)
        return;
    DbusmenuMenuitem *root = nullptr;
    g_object_get(server, DBUSMENU_SERVER_PROP_ROOT_NODE, &root, nullptr);
    g_object_unref(server);
    root_.reset(root);
    if (!root_)
        return;
    // Connected swapped, so the object comes first in place of the item. FALSE reports that the
    // menu's contents need no update.
    g_signal_connect_swapped(root_.get(), DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                             G_CALLBACK(+[](MenuContent *self) {
                                 self->menuWillAppear();
                                 return FALSE;
                             }),
                             this);
    g_signal_connect(root_.get(), DBUSMENU_MENUITEM_SIGNAL_EVENT,
                     G_CALLBACK(+[](DbusmenuMenuitem *, const char *name, GVariant *, guint, MenuContent *self) {
                         // The signal carries other events too, such as clicks, so the name is
                         // compared; g_strcmp0 also accepts null.
                         if (g_strcmp0(name, DBUSMENU_MENUITEM_EVENT_OPENED) == 0)
                             self->menuWillAppear();
                     }),
                     this);
}

void MenuContent::menuWillAppear()
{
    // Sends the controller's current transform, even if no switch was touched since the last
    // opening.
    transform_.applyToDevice(transform_.transform());
}

} // namespace tirnelo
