/*
 * Plays the desktop's side of a system tray for the tests. A worker thread opens the bus
 * connection, takes the watcher's name and runs a main loop that answers registrations, while the
 * test's thread makes blocking calls to the item over the same connection. A registration stores
 * the item's bus name and path under a mutex and wakes waitForItem, which should succeed before
 * the item or its menu is used. Menu contents are not cached: each look fetches the layout again,
 * and the waits for entries and statuses repeat such looks until they match or time out.
 */
#include "TrayPanel.h"

#include <future>
#include <stdexcept>

#include "tests/support/Eventually.h"

namespace tirnelo::testing {

namespace {

// The same text serves as the bus name to own and as the interface name in emitted signals.
constexpr const char *kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char *kWatcherPath = "/StatusNotifierWatcher";
constexpr const char *kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char *kMenuInterface = "com.canonical.dbusmenu";

// GDBus checks incoming calls against this description before the handlers run, so a method or
// property that is not listed here never reaches them.
constexpr const char *kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Reads one level of a dbusmenu layout. Each child is a variant holding (id, properties,
// children); the grandchildren are skipped, so submenus do not show up. Items may leave out
// properties with default values, and MenuEntry's initial values then stand.
void appendEntries(GVariant *children, std::vector<MenuEntry> &entries)
{
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    while (GVariant *boxed = g_variant_iter_next_value(&iter)) {
        GVariant *child = g_variant_get_variant(boxed);
        MenuEntry entry;
        GVariant *properties = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
        const char *text = nullptr;
        // The "&s" format borrows the text from `properties`, so it is copied into the entry
        // before that is released below.
        if (g_variant_lookup(properties, "label", "&s", &text))
            entry.label = text;
        // Comes after the label so that a divider reads "---" even if it carries a label of its
        // own.
        if (g_variant_lookup(properties, "type", "&s", &text) && g_strcmp0(text, "separator") == 0)
            entry.label = "---";
        // A gboolean is as wide as an int, so the lookup must not write straight into the entry's
        // bool.
        gboolean enabled = true;
        if (g_variant_lookup(properties, "enabled", "b", &enabled))
            entry.enabled = enabled;
        if (g_variant_lookup(properties, "toggle-type", "&s", &text))
            entry.toggleType = text;
        g_variant_lookup(properties, "toggle-state", "i", &entry.toggleState);
        // A shortcut is a list of key combinations, each a list of key names: Ctrl+Q arrives as
        // one combination, {"Control", "q"}.
        if (GVariant *shortcut = g_variant_lookup_value(properties, "shortcut", G_VARIANT_TYPE("aas"))) {
            GVariantIter keys;
            g_variant_iter_init(&keys, shortcut);
            while (GVariant *combination = g_variant_iter_next_value(&keys)) {
                const char **parts = g_variant_get_strv(combination, nullptr);
                entry.shortcut.emplace_back(parts, parts + g_strv_length(const_cast<char **>(parts)));
                // Only the array is freed; the strings in it belong to `combination`, which is why
                // they are copied before it is released.
                g_free(parts);
                g_variant_unref(combination);
            }
            g_variant_unref(shortcut);
        }
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
        entries.push_back(std::move(entry));
    }
}

} // namespace

TrayPanel::TrayPanel(const std::string &busAddress)
{
    g_mutex_init(&mutex_);
    g_cond_init(&registered_);
    // A context of the panel's own lets the worker dispatch calls without touching the default
    // main context.
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, false);
    std::promise<std::string> ready;
    thread_ = std::thread([this, busAddress, &ready] {
        // GDBus delivers an object's method calls to the context that is the thread's default when
        // the object is registered, so this has to come before the registration.
        g_main_context_push_thread_default(context_);
        GError *error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            busAddress.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                 | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection_) {
            // A non-empty text reports a failure to the waiting constructor; an empty one means
            // the panel is ready.
            ready.set_value(error->message);
            g_error_free(error);
            g_main_context_pop_thread_default(context_);
            return;
        }
        GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        static const GDBusInterfaceVTable vtable{&TrayPanel::onMethodCall, &TrayPanel::onGetProperty, nullptr, {}};
        // The object is registered before the name is requested, so an item that sees the name
        // appear finds the watcher already there.
        g_dbus_connection_register_object(connection_, kWatcherPath, node->interfaces[0], &vtable, this, nullptr,
                                          nullptr);
        g_dbus_node_info_unref(node);
        GVariant *owned = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", kWatcherName, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        // Stays 0 when the call itself fails. The bus answers 1 for a name now owned by this
        // connection, so a name held by someone else and a failed call both end up as a failure.
        guint reply = 0;
        if (owned) {
            g_variant_get(owned, "(u)", &reply);
            g_variant_unref(owned);
        } else {
            g_error_free(error);
        }
        // Reported before the loop runs, because g_main_loop_run does not return until the loop is
        // quit. Calls that arrive in between wait in the context.
        ready.set_value(reply == 1 ? "" : "cannot own " + std::string(kWatcherName));
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
    // Waiting here also orders the threads: connection_ is set before the promise is fulfilled and
    // not changed later, so the other methods read it without the mutex.
    const std::string failure = ready.get_future().get();
    if (!failure.empty())
        throw std::runtime_error("panel: " + failure);
}

// The order matters: the loop is quit and the thread joined first, so no handler can still be
// using the mutex, the condition or the connection when they go.
TrayPanel::~TrayPanel()
{
    g_main_loop_quit(loop_);
    thread_.join();
    if (connection_) {
        // Closing gives the watcher's name back to the bus, which lets a test create another panel
        // on the same bus.
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_cond_clear(&registered_);
    g_mutex_clear(&mutex_);
}

// Runs on the worker thread. A later registration overwrites an earlier one, so the panel knows
// one item at a time.
void TrayPanel::onMethodCall(GDBusConnection *connection, const char *sender, const char *, const char *,
                             const char *method, GVariant *parameters, GDBusMethodInvocation *invocation,
                             gpointer data)
{
    auto *self = static_cast<TrayPanel *>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const char *service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        g_mutex_lock(&self->mutex_);
        // Items name either their object path (on the sender's connection) or a bus name.
        self->itemService_ = service[0] == '/' ? sender : service;
        // For example, "/org/x/Item" sent by ":1.5" gives service ":1.5" and path "/org/x/Item",
        // while "org.x.Item" gives that service and the path "/StatusNotifierItem".
        self->itemPath_ = service[0] == '/' ? service : "/StatusNotifierItem";
        g_cond_broadcast(&self->registered_);
        g_mutex_unlock(&self->mutex_);
        g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", service), nullptr);
    }
    // Comes last because it gives up the invocation, which owns the parameters that `service`
    // points into. RegisterStatusNotifierHost also gets here and is accepted without effect.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant *TrayPanel::onGetProperty(GDBusConnection *, const char *, const char *, const char *, const char *property,
                                   GError **, gpointer data)
{
    auto *self = static_cast<TrayPanel *>(data);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(true);
    if (g_strcmp0(property, "ProtocolVersion") == 0)
        return g_variant_new_int32(0);
    // The two other properties of the description are handled above, so what is left is the list
    // of registered items.
    g_mutex_lock(&self->mutex_);
    const std::string item = self->itemService_.empty() ? "" : self->itemService_ + self->itemPath_;
    g_mutex_unlock(&self->mutex_);
    const char *items[] = {item.c_str(), nullptr};
    // A length of 0 gives an empty list; without it a panel with no item would report one empty
    // name.
    return g_variant_new_strv(items, item.empty() ? 0 : 1);
}

bool TrayPanel::waitForItem(std::chrono::milliseconds timeout)
{
    // The condition wants an absolute monotonic time in microseconds, so 20 s adds 20,000,000 to
    // the current value.
    const gint64 deadline = g_get_monotonic_time() + std::chrono::microseconds(timeout).count();
    g_mutex_lock(&mutex_);
    // Checks before waiting, so an item that registered earlier is found at once, and checks again
    // after each wake, since a condition may wake without cause.
    while (itemService_.empty() && g_cond_wait_until(&registered_, &mutex_, deadline)) {
    }
    const bool found = !itemService_.empty();
    g_mutex_unlock(&mutex_);
    return found;
}

// Calls the registered item and returns a reply that the caller must release; an error or a wait
// beyond 5 s becomes an exception that starts with the method's name. Floating parameters are
// taken over by the call.
GVariant *TrayPanel::callItem(const char *path, const char *interface, const char *method, GVariant *parameters)
{
    g_mutex_lock(&mutex_);
    const std::string service = itemService_;
    // Released before the blocking call, so a registration arriving on the worker thread does not
    // have to wait for the item's answer.
    g_mutex_unlock(&mutex_);
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(connection_, service.c_str(), path, interface, method, parameters,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error(std::string(method) + ": " + message);
    }
    return reply;
}

std::string TrayPanel::itemText(const char *property)
{
    g_mutex_lock(&mutex_);
    const std::string path = itemPath_;
    g_mutex_unlock(&mutex_);
    GVariant *reply = callItem(path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", kItemInterface, property));
    GVariant *value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // Object paths are accepted besides strings because the Menu property is one; a value of
    // another type reads as an empty text.
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
        ? g_variant_get_string(value, nullptr)
        : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
}

std::string TrayPanel::menuPath()
{
    return itemText("Menu");
}

std::vector<MenuEntry> TrayPanel::menu()
{
    const std::string path = menuPath();
    // Asks for the root (0) at unlimited depth (-1) with an empty name list, which means all
    // properties.
    GVariant *reply = callItem(path.c_str(), kMenuInterface, "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    GVariant *children = nullptr;
    // The null pointers skip the revision and the root's own id and properties, leaving the root's
    // children.
    g_variant_get(reply, "(u(ia{sv}@av))", nullptr, nullptr, nullptr, &children);
    std::vector<MenuEntry> entries;
    appendEntries(children, entries);
    g_variant_unref(children);
    g_variant_unref(reply);
    return entries;
}

// The first entry with the label wins, so for dividers, which share "---", it finds the topmost
// one.
std::optional<MenuEntry> TrayPanel::entry(const std::string &label)
{
    for (MenuEntry &entry : menu()) {
        if (entry.label == label)
            return entry;
    }
    return std::nullopt;
}

void TrayPanel::openMenu()
{
    const std::string path = menuPath();
    g_variant_unref(callItem(path.c_str(), kMenuInterface, "AboutToShow", g_variant_new("(i)", 0)));
    g_variant_unref(callItem(path.c_str(), kMenuInterface, "Event",
                             g_variant_new("(isvu)", 0, "opened", g_variant_new_int32(0), 0u)));
}

bool TrayPanel::click(const std::string &label)
{
    // Looks the entry up anew so that the event carries the id from the present layout. Whether
    // the entry is enabled is not checked here.
    std::optional<MenuEntry> found = entry(label);
    if (!found)
        return false;
    const std::string path = menuPath();
    g_variant_unref(callItem(path.c_str(), kMenuInterface, "Event",
                             g_variant_new("(isvu)", found->id, "clicked", g_variant_new_int32(0), 0u)));
    return true;
}

bool TrayPanel::waitForEntry(const std::string &label, std::chrono::milliseconds timeout)
{
    return testsupport::eventually([&] { return entry(label).has_value(); }, timeout);
}

// Icon and text must both match in the same round, so a look that catches one of them already
// changed and the other not yet is simply repeated.
bool TrayPanel::waitForStatus(const std::string &message, const std::string &icon, std::chrono::milliseconds timeout)
{
    return testsupport::eventually(
        [&] { return itemText("IconName") == icon && entry(message).has_value(); }, timeout);
}

// Asks the bus itself, so no item needs to be registered. A failed call counts as no owner.
bool TrayPanel::nameHasOwner(const std::string &name)
{
    GVariant *reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = false;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

} // namespace tirnelo::testing
