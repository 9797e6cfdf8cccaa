// PipeWireSession: this process's link to the PipeWire daemon. A thread
// loop runs PipeWire's callbacks; the context lives as long as the session,
// the core connection is made and remade as the daemon comes and goes.
#pragma once

#include <atomic>
#include <string>

#include <pipewire/pipewire.h>

namespace camera::pipewire {

class PipeWireSession {
public:
    PipeWireSession();
    ~PipeWireSession();
    PipeWireSession(const PipeWireSession&) = delete;
    PipeWireSession& operator=(const PipeWireSession&) = delete;

    // Holds the loop's lock: every call on PipeWire objects is made under it.
    class Lock {
    public:
        explicit Lock(PipeWireSession& session) : loop_(session.threadLoop_) { pw_thread_loop_lock(loop_); }
        ~Lock() { pw_thread_loop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pw_thread_loop* loop_;
    };

    // Connects to the daemon; false, with the reason, when it is not there.
    bool connect(std::string& failure);
    // Drops the connection; call after every stream on it is destroyed.
    void disconnect();
    // True from a successful connect() until the daemon drops the connection.
    bool isConnected() const { return core_ && !lost_.load(); }
    bool hasCore() const { return core_ != nullptr; }

    pw_core* core() const { return core_; }
    pw_loop* loop() const { return pw_thread_loop_get_loop(threadLoop_); }

private:
    pw_thread_loop* threadLoop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    spa_hook coreListener_ {};
    std::atomic<bool> lost_ {false};
};

} // namespace camera::pipewire
