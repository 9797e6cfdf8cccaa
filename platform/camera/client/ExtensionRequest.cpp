/*
 * Runs activation and deactivation requests against the service, one worker thread and one channel
 * per request. submitRequest() starts the worker, which sends the request and then turns incoming
 * events into delegate calls until an outcome arrives. Delegate calls go through
 * ExtensionRequest::deliver(), so they may run later and on another thread than the worker. One
 * eventfd, shared by the workers and written when the manager is destroyed, ends their waits so
 * that they can be joined.
 */
#include "platform/camera/client/ExtensionRequest.h"

#include "platform/camera/client/ManagerChannel.h"
#include "platform/media/UniqueFd.h"

#include <atomic>
#include <cerrno>
#include <list>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace camera::activation {

using namespace camera::protocol;

const char* requestResultText(RequestResult result)
{
    return result == RequestResult::completed ? "completed" : "will complete after restart";
}

std::shared_ptr<ExtensionRequest> ExtensionRequest::activation(std::string identifier, std::string bundlePath,
                                                               Invoker invoker)
{
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<ExtensionRequest>(
        new ExtensionRequest(RequestKind::activation, std::move(identifier), std::move(bundlePath), std::move(invoker)));
}

std::shared_ptr<ExtensionRequest> ExtensionRequest::deactivation(std::string identifier, Invoker invoker)
{
    return std::shared_ptr<ExtensionRequest>(
        new ExtensionRequest(RequestKind::deactivation, std::move(identifier), {}, std::move(invoker)));
}

void ExtensionRequest::deliver(std::function<void()> call) const
{
    // With an invoker the call may run after deliver() has returned, so closures passed here must
    // own what they use.
    if (invoker_)
        invoker_(std::move(call));
    else
        call();
}

struct ExtensionManager::State {
    struct Worker {
        std::thread thread;
        // Shared by the list entry and the thread's closure; set as the last step of the thread.
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex mutex;
    std::list<Worker> workers;
    // Written once and polled by the workers. Polling does not use up the count, so a single write
    // can wake several of them.
    media::UniqueFd cancel{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

ExtensionManager::ExtensionManager() : state_(std::make_unique<State>()) {}

ExtensionManager::~ExtensionManager()
{
    // Requests still waiting (for approval, or for a decision that a queue
    // which no longer runs would have made) end with the process.
    uint64_t one = 1;
    // Has to come before the joins: a worker waiting for approval or for a decision has no timeout
    // of its own and would never end.
    ssize_t written = write(state_->cancel.get(), &one, sizeof one);
    (void)written;
    std::lock_guard lock(state_->mutex);
    for (auto& worker : state_->workers)
        worker.thread.join();
}

ExtensionManager& ExtensionManager::shared()
{
    // Built on first use and destroyed at normal process exit, which is when the destructor above
    // ends the remaining requests.
    static ExtensionManager manager;
    return manager;
}

namespace {

void failRequest(const std::shared_ptr<ExtensionRequest>& request, RequestErrorCode code, std::string description)
{
    // The closure holds the request strongly, so it outlives the worker if the invoker runs it
    // late. The delegate is looked up only at that point, and if it is gone nobody is told.
    request->deliver([request, error = RequestError{code, std::move(description)}] {
        if (auto delegate = request->delegate())
            delegate->requestDidFail(*request, error);
    });
}

// The requester's answer to whether the installed copy is replaced. It may
// come after the request gave up waiting (the process is ending), so it is
// shared; `ready` is an eventfd that turns readable once it is there.
struct ReplacementDecision {
    media::UniqueFd ready{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::atomic<bool> replace{false};

    void decide(ReplacementAction action)
    {
        // Stored before the eventfd is written, so that a waiter woken by it reads the final
        // answer.
        replace = action == ReplacementAction::replace;
        uint64_t one = 1;
        ssize_t written = write(ready.get(), &one, sizeof one);
        (void)written;
    }
    // False when `cancel` became readable first.
    bool wait(int cancel) const
    {
        for (;;) {
            pollfd waits[2] = {{ready.get(), POLLIN, 0}, {cancel, POLLIN, 0}};
            // No timeout: the requester may take as long as it likes. A signal only restarts the
            // wait.
            if (poll(waits, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            // Looked at first, so cancellation wins when both descriptors are readable.
            if (waits[1].revents)
                return false;
            if (waits[0].revents)
                return true;
        }
    }
};

// Worker body: takes one request from opening the channel to its outcome. It blocks between
// events, and cancel is the descriptor that ends those waits.
void runRequest(const std::shared_ptr<ExtensionRequest>& request, int cancel)
{
    std::string error;
    auto channel = ManagerChannel::open(error, cancel);
    if (!channel)
        return failRequest(request, RequestErrorCode::serviceUnavailable, error);
    ManageRequest message;
    // A fixed id is enough, as the channel carries this one request; the replacement decision
    // below repeats it.
    message.requestId = 1;
    message.action = request->kind() == RequestKind::activation ? ManageAction::activate : ManageAction::deactivate;
    message.identifier = request->identifier();
    message.path = request->bundlePath();
    if (!channel->send(message))
        return failRequest(request, RequestErrorCode::serviceUnavailable, channel->error());

    while (auto event = channel->next(cancel)) {
        switch (event->kind) {
        case ManageEventKind::replacing: {
            // In this event, version is that of the installed copy and text that of the new one;
            // both share the identifier.
            ExtensionProperties existing{event->identifier, event->version};
            ExtensionProperties replacement{event->identifier, event->text};
            // Shared because this thread may return on cancel while the closure is still queued
            // with the invoker. The late decision then writes to an object that still exists.
            auto decision = std::make_shared<ReplacementDecision>();
            request->deliver([request, decision, existing, replacement] {
                auto delegate = request->delegate();
                // With the delegate gone the answer is cancel, so an installed copy is never
                // replaced without consent.
                decision->decide(delegate ? delegate->actionForReplacingExtension(*request, existing, replacement)
                                          : ReplacementAction::cancel);
            });
            // The process may be ending, with nobody left to decide.
            if (!decision->wait(cancel))
                return;
            ManageRequest answer;
            answer.requestId = message.requestId;
            answer.action = ManageAction::replaceDecision;
            answer.identifier = request->identifier();
            answer.flag = decision->replace;
            channel->send(answer);
            break;
        }
        case ManageEventKind::needsApproval:
            request->deliver([request] {
                if (auto delegate = request->delegate())
                    delegate->requestNeedsUserApproval(*request);
            });
            break;
        case ManageEventKind::finished: {
            // Any code other than willCompleteAfterReboot counts as completed.
            auto result = event->code == static_cast<int32_t>(RequestResult::willCompleteAfterReboot)
                ? RequestResult::willCompleteAfterReboot
                : RequestResult::completed;
            request->deliver([request, result] {
                if (auto delegate = request->delegate())
                    delegate->requestDidFinish(*request, result);
            });
            return;
        }
        case ManageEventKind::failed: {
            // The range matches RequestErrorCode: 3 becomes invalidExtension, while 0 or 9 falls
            // back to unknown. The event's text is passed on in either case.
            auto code = event->code >= 1 && event->code <= 5 ? static_cast<RequestErrorCode>(event->code)
                                                             : RequestErrorCode::unknown;
            return failRequest(request, code, event->text);
        }
        default:
            // Leaves only the switch: an event of another kind is skipped and the wait goes on.
            break;
        }
    }
    // The connection ended without an outcome: the service stopped, or sent
    // something no request expects. Ending with the process answers nothing.
    if (!channel->canceled())
        failRequest(request, RequestErrorCode::serviceUnavailable, channel->error());
}

} // namespace

void ExtensionManager::submitRequest(const std::shared_ptr<ExtensionRequest>& request)
{
    std::lock_guard lock(state_->mutex);
    // Requests that ended leave their threads behind until the next submit.
    for (auto it = state_->workers.begin(); it != state_->workers.end();) {
        // The flag is set after runRequest() has returned, so this join waits only for the thread
        // to wind down and does not hold up the submitter.
        if (it->finished->load()) {
            it->thread.join();
            it = state_->workers.erase(it);
        } else {
            ++it;
        }
    }
    // Passed as a plain descriptor. It stays open long enough because the destructor joins the
    // workers before state_ is released.
    int cancel = state_->cancel.get();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    state_->workers.push_back({std::thread([request, cancel, finished] {
                                   runRequest(request, cancel);
                                   finished->store(true);
                               }),
                               finished});
}

} // namespace camera::activation
