// The service's listening socket: accepts connections and hands them on,
// and backs off when the process runs out of file descriptors.
//
// Out of descriptors, a listening socket stays readable while accept fails,
// so a loop that keeps trying spins and starves the work that would close
// connections. Instead the listener refuses what waits (accepting each with a
// descriptor held in reserve for that and closing it at once, so that its
// client learns at once), stops watching the socket, and tries again once a
// descriptor has been freed or after a pause.
//
// Bound to the thread of the GLib main context it was created on.
#pragma once

#include "platform/media/UniqueFd.h"

#include <glib.h>

#include <functional>

namespace camera::service {

class Listener {
public:
    using Accepted = std::function<void(media::UniqueFd socket)>;

    Listener(media::UniqueFd socket, Accepted accepted);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // A descriptor was closed: accepting resumes now if it waits for one.
    void descriptorFreed();
    bool isPaused() const { return watch_ == 0; }

    static constexpr guint kRetryPauseMs = 250;
    // Waiting connections refused in one go; the rest wait for the retry.
    static constexpr int kMaxRefusedAtOnce = 128;

private:
    static gboolean onReadable(gint fd, GIOCondition condition, gpointer self);
    static gboolean onRetry(gpointer self);
    void acceptAll();
    // Out of descriptors: refuses what waits, then pauses.
    void backOff();
    void resume();

    media::UniqueFd socket_;
    Accepted accepted_;
    media::UniqueFd reserve_; // freed for a moment to refuse a connection
    guint watch_ = 0;
    guint retry_ = 0;
    bool starved_ = false; // out of descriptors since the last connection accepted
};

} // namespace camera::service
