/*
 * Accepts connections from a GLib watch on the listening socket and passes each to a callback. A
 * readable socket leads to acceptAll, which drains the queue; an accept error it cannot skip leads
 * to backOff, which swaps the watch for a timer. The timer or descriptorFreed then leads to
 * resume, which restores the watch and drains again. After construction a zero watch_ means
 * paused, and retry_ is set only in that state.
 */
#include "platform/camera/service/Listener.h"

#include <glib-unix.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>

namespace camera::service {

namespace {

media::UniqueFd openReserve()
{
    return media::UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
}

bool outOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

Listener::Listener(media::UniqueFd socket, Accepted accepted)
    : socket_(std::move(socket)), accepted_(std::move(accepted)), reserve_(openReserve())
{
    watch_ = g_unix_fd_add(socket_.get(), G_IO_IN, &Listener::onReadable, this);
}

Listener::~Listener()
{
    g_clear_handle_id(&watch_, g_source_remove);
    g_clear_handle_id(&retry_, g_source_remove);
}

void Listener::descriptorFreed()
{
    if (retry_) {
        // The timer id is cleared before resuming because backOff, which may run again from there,
        // arms a new timer only when retry_ is zero.
        g_clear_handle_id(&retry_, g_source_remove);
        resume();
    }
}

void Listener::resume()
{
    if (!reserve_)
        reserve_ = openReserve();
    if (!watch_)
        watch_ = g_unix_fd_add(socket_.get(), G_IO_IN, &Listener::onReadable, this);
    // Connections may have queued while paused, and the watch only wakes
    // for new readiness on the next loop iteration: take them now.
    acceptAll();
}

gboolean Listener::onReadable(gint, GIOCondition, gpointer self)
{
    static_cast<Listener*>(self)->acceptAll();
    return G_SOURCE_CONTINUE;
}

gboolean Listener::onRetry(gpointer self)
{
    auto* listener = static_cast<Listener*>(self);
    // Returning G_SOURCE_REMOVE ends this source, so its id is dropped first; resume may fail
    // again and store the id of a new timer here.
    listener->retry_ = 0;
    listener->resume();
    return G_SOURCE_REMOVE;
}

void Listener::acceptAll()
{
    while (watch_) {
        media::UniqueFd socket(accept4(socket_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (socket) {
            starved_ = false;
            accepted_(std::move(socket));
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        backOff();
        return;
    }
}

void Listener::backOff()
{
    if (outOfDescriptors(errno)) {
        if (!starved_)
            g_printerr("camera-service: out of file descriptors; refusing new connections until some close\n");
        starved_ = true;
        // Each connection that waits gets the reserve for a moment and is
        // closed: its client hears no at once instead of waiting unanswered.
        for (int i = 0; i < kMaxRefusedAtOnce && reserve_; ++i) {
            reserve_.reset();
            media::UniqueFd refused(accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            bool more = static_cast<bool>(refused);
            // Closed before the reserve is reopened, so that the descriptor just freed can become
            // the reserve again. With 130 connections waiting, up to 128 are closed here and the
            // rest stay queued.
            refused.reset();
            reserve_ = openReserve();
            if (!more)
                break;
        }
    } else {
        g_printerr("camera-service: cannot accept connections: %s\n", g_strerror(errno));
    }
    g_clear_handle_id(&watch_, g_source_remove);
    if (!retry_)
        retry_ = g_timeout_add(kRetryPauseMs, &Listener::onRetry, this);
}

} // namespace camera::service
