// A panel of the test's own on a private session bus: it owns
// org.kde.StatusNotifierWatcher, so tray items register with it as they
// would with a desktop panel, and reads and drives an item's menu over
// com.canonical.dbusmenu as the panel would.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tirnelo::testing {

struct MenuEntry {
    int32_t id = 0;
    std::string label;     // "---" for a divider
    bool enabled = true;
    std::string toggleType; // "checkmark" for a switch
    int32_t toggleState = -1;
    std::vector<std::vector<std::string>> shortcut;
};

class TrayPanel {
public:
    // Connects to the bus at `busAddress` and takes the watcher's name.
    explicit TrayPanel(const std::string &busAddress);
    ~TrayPanel();
    TrayPanel(const TrayPanel &) = delete;
    TrayPanel &operator=(const TrayPanel &) = delete;

    // Waits until an item has registered; false on timeout.
    bool waitForItem(std::chrono::milliseconds timeout);

    std::string itemText(const char *property); // Title, IconName, Status, Id
    std::vector<MenuEntry> menu();
    std::optional<MenuEntry> entry(const std::string &label);
    // What a panel does when the user opens the menu: AboutToShow and the "opened" event on its root.
    void openMenu();
    // A click on the entry with this label; false when there is none.
    bool click(const std::string &label);
    // Waits until `label` appears in the menu; false on timeout.
    bool waitForEntry(const std::string &label, std::chrono::milliseconds timeout);
    // Waits until the item shows this status text and icon; false on timeout.
    bool waitForStatus(const std::string &message, const std::string &icon, std::chrono::milliseconds timeout);

    // Whether some connection owns `name` on the bus.
    bool nameHasOwner(const std::string &name);
    GDBusConnection *connection() const { return connection_; }

private:
    static void onMethodCall(GDBusConnection *, const char *sender, const char *, const char *, const char *method,
                             GVariant *parameters, GDBusMethodInvocation *invocation, gpointer self);
    static GVariant *onGetProperty(GDBusConnection *, const char *, const char *, const char *, const char *property,
                                   GError **, gpointer self);
    GVariant *callItem(const char *path, const char *interface, const char *method, GVariant *parameters);
    std::string menuPath();

    GMainContext *context_ = nullptr;
    GMainLoop *loop_ = nullptr;
    GDBusConnection *connection_ = nullptr;
    std::thread thread_;
    GMutex mutex_;
    GCond registered_;
    std::string itemService_; // unique name of the item's connection
    std::string itemPath_;
};

} // namespace tirnelo::testing
