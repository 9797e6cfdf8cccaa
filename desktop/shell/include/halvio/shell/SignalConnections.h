// Signal handlers that end with the object that connected them.
#pragma once

#include <glib-object.h>

#include <memory>
#include <vector>

namespace halvio {

// The handlers an owner connects to GLib objects it does not own. Each is
// disconnected when this goes, unless its object went first: a handler that
// points at its owner never outlives it. For owners that are not GLib
// objects themselves (those use g_signal_connect_object).
//
// Bound to the main thread.
class SignalConnections {
public:
    SignalConnections() = default;
    ~SignalConnections();
    SignalConnections(const SignalConnections &) = delete;
    SignalConnections &operator=(const SignalConnections &) = delete;

    // g_signal_connect_data on `instance`, without a destroy notifier.
    void connect(gpointer instance, const char *signal, GCallback callback, gpointer data,
                 GConnectFlags flags = GConnectFlags(0));
    void disconnectAll();

private:
    struct Connection {
        GObject *object = nullptr; // cleared by GLib when the object is finalised
        gulong id = 0;
    };

    // Boxed so that the weak pointers GLib clears keep their address.
    std::vector<std::unique_ptr<Connection>> connections_;
};

} // namespace halvio
