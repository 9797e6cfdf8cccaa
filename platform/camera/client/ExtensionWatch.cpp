/*
 * Keeps a watch request open on a thread of its own and reports complete extension lists to the
 * listener. When the channel cannot be opened or ends, it reports the reason without a list, waits
 * for the reconnect interval and starts over. The eventfd stop_ is used in each of these waits, so
 * the destructor can end the thread from any of them.
 */
#include "platform/camera/client/ExtensionWatch.h"

#include "platform/camera/client/ManagerChannel.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace camera::activation {

using namespace camera::protocol;

ExtensionWatch::ExtensionWatch(Listener listener, ExtensionRequest::Invoker invoker)
    : listener_(std::move(listener)), invoker_(std::move(invoker)), stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // Started in the body, when stop_ and the callbacks that run() uses are already set up.
    thread_ = std::thread([this] { run(); });
}

ExtensionWatch::~ExtensionWatch()
{
    uint64_t one = 1;
    ssize_t written = write(stop_.get(), &one, sizeof one);
    (void)written;
    // Must not be reached from the watch's own thread, for instance from a listener called without
    // an invoker: the thread would be joining itself.
    thread_.join();
}

void ExtensionWatch::report(std::optional<std::vector<WatchedExtension>> extensions, std::string reason)
{
    // Captures a copy of the listener and not this, so a call still queued with the invoker stays
    // valid after the watch is destroyed. The listener may therefore be called after that.
    auto call = [listener = listener_, extensions = std::move(extensions), reason = std::move(reason)] {
        listener(extensions, reason);
    };
    if (invoker_)
        invoker_(std::move(call));
    else
        call();
}

void ExtensionWatch::run()
{
    for (;;) {
        std::string error;
        if (auto channel = ManagerChannel::open(error, stop_.get())) {
            ManageRequest watch;
            watch.requestId = 1;
            watch.action = ManageAction::watch;
            if (channel->send(watch)) {
                std::vector<WatchedExtension> listed;
                while (auto event = channel->next(stop_.get())) {
                    // Entries are gathered until listEnd, so the listener sees whole lists only. A
                    // listEnd without entries reports an empty list, which differs from no list at
                    // all.
                    if (event->kind == ManageEventKind::entry) {
                        listed.push_back({event->identifier, event->version, event->text});
                    } else if (event->kind == ManageEventKind::listEnd) {
                        report(std::move(listed), {});
                        // Gives the moved-from vector a known empty state for the next list.
                        listed.clear();
                    }
                }
                if (channel->canceled())
                    return;
                error = channel->error();
            } else {
                error = channel->error();
            }
        }
        // A check without waiting: if the attempt ended because of a stop, the thread leaves
        // without reporting a failure.
        pollfd stopped{stop_.get(), POLLIN, 0};
        if (poll(&stopped, 1, 0) > 0)
            return;
        report(std::nullopt, error);
        pollfd wait{stop_.get(), POLLIN, 0};
        int ready;
        do {
            // Serves as a sleep of 1000 ms that a stop cuts short. Zero means the time is up and
            // the next attempt begins.
            ready = poll(&wait, 1, static_cast<int>(std::chrono::milliseconds(kReconnectInterval).count()));
        } while (ready < 0 && errno == EINTR);
        if (ready > 0)
            return;
    }
}

} // namespace camera::activation
