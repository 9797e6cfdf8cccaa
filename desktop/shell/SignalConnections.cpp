// Signal handlers disconnected when their owner goes.
#include "halvio/shell/SignalConnections.h"

#include "halvio/output/WeakObject.h"

namespace halvio {

SignalConnections::~SignalConnections()
{
    disconnectAll();
}

void SignalConnections::connect(gpointer instance, const char *signal, GCallback callback, gpointer data,
                                GConnectFlags flags)
{
    // Objects gone since take their entries with them.
    std::erase_if(connections_, [](const std::unique_ptr<Connection> &connection) { return !connection->object; });
    // Each entry has its own heap allocation because trackWeakly is given the address of its
    // object field, which must stay put when the vector grows or erases.
    auto connection = std::make_unique<Connection>();
    connection->id = g_signal_connect_data(instance, signal, callback, data, nullptr, flags);
    trackWeakly(connection->object, G_OBJECT(instance));
    connections_.push_back(std::move(connection));
}

void SignalConnections::disconnectAll()
{
    for (const std::unique_ptr<Connection> &connection : connections_) {
        // A null object has already been destroyed and its handlers went with it; disconnecting by
        // id would then act on an invalid instance.
        if (!connection->object)
            continue;
        g_signal_handler_disconnect(connection->object, connection->id);
        // Ends the tracking before clear() frees the field it refers to.
        trackWeakly(connection->object, static_cast<GObject *>(nullptr));
    }
    // With the list empty, a second call does nothing, as when an owner disconnects early and the
    // destructor follows.
    connections_.clear();
}

} // namespace halvio
