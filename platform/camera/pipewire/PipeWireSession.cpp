/*
 * Owns PipeWire's threaded loop and context for the life of the object, and a core connection that
 * can be dropped and made again. A broken connection is only flagged in lost_ by the loop's error
 * callback; the owner has to notice, call disconnect() and then connect().
 */
#include "platform/camera/pipewire/PipeWireSession.h"

#include "platform/camera/pipewire/PublisherLog.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace camera::pipewire {

namespace {

const pw_core_events& coreEvents()
{
    static const pw_core_events events = [] {
        pw_core_events e {};
        e.version = PW_VERSION_CORE_EVENTS;
        e.error = [](void* data, uint32_t id, int seq, int res, const char* message) {
            static_cast<void>(seq);
            // EPIPE on the core object means the connection is gone; other errors are logged and
            // leave the flag alone.
            if (id == PW_ID_CORE && res == -EPIPE)
                static_cast<std::atomic<bool>*>(data)->store(true);
            else
                publisherLog().error("PipeWire error on object " + std::to_string(id) + ": "
                                     + (message ? message : std::strerror(-res)));
        };
        return e;
    }();
    return events;
}

} // namespace

PipeWireSession::PipeWireSession()
{
    threadLoop_ = pw_thread_loop_new("camera-pipewire", nullptr);
    if (!threadLoop_)
        throw std::runtime_error(std::string("cannot make the PipeWire loop: ") + std::strerror(errno));
    // Made before the loop's thread starts, so no lock is needed yet.
    context_ = pw_context_new(pw_thread_loop_get_loop(threadLoop_), nullptr, 0);
    if (!context_ || pw_thread_loop_start(threadLoop_) < 0) {
        if (context_)
            pw_context_destroy(context_);
        pw_thread_loop_destroy(threadLoop_);
        throw std::runtime_error("cannot start the PipeWire loop");
    }
}

PipeWireSession::~PipeWireSession()
{
    disconnect();
    // Called without the lock, since the loop thread may need it to finish. The context then goes
    // before the loop it runs on.
    pw_thread_loop_stop(threadLoop_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(threadLoop_);
}

bool PipeWireSession::connect(std::string& failure)
{
    Lock lock(*this);
    // With a lost core this returns false and leaves failure unset; disconnect() must come first.
    if (core_)
        return !lost_.load();
    pw_core* core = pw_context_connect(context_, nullptr, 0);
    if (!core) {
        failure = std::strerror(errno);
        return false;
    }
    core_ = core;
    lost_.store(false);
    // The hook is used again for each new connection, so it starts zeroed.
    spa_zero(coreListener_);
    pw_core_add_listener(core_, &coreListener_, &coreEvents(), &lost_);
    return true;
}

void PipeWireSession::disconnect()
{
    Lock lock(*this);
    if (!core_)
        return;
    spa_hook_remove(&coreListener_);
    pw_core_disconnect(core_);
    core_ = nullptr;
}

} // namespace camera::pipewire
