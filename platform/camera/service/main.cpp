// camera-service: the per-user camera service, and its management verbs.
#include "platform/camera/client/ExtensionRequest.h"
#include "platform/camera/client/ManagerChannel.h"
#include "platform/camera/common/Paths.h"
#include "platform/camera/service/ExtensionBundle.h"
#include "platform/camera/service/Service.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace camera;

namespace {

// Chooses between running the camera service in this process and acting as a short-lived command
// that talks to it. Activate and deactivate submit a request and block until PrintingDelegate
// hears how it ended. Approve and extensions instead open a manager channel, send one request and
// read events until one of them settles the outcome. The commands exit with 0 on success, 1 on
// failure and 2 on wrong usage, while the daemon exits with whatever its run returns.
const char* kUsage =
    "Usage: camera-service [--auto-approve]     run the camera service in the foreground\n"
    "       camera-service activate DIR         activate the extension in DIR (<identifier>.systemextension)\n"
    "       camera-service deactivate ID        deactivate an extension\n"
    "       camera-service approve ID           approve an activation waiting for the user\n"
    "       camera-service extensions           list extensions: identifier, version, state\n"
    "Every verb takes --help. HALVIO_CAMERA_AUTO_APPROVE=1 approves activations without asking.\n";

// Looks at every position, so `activate DIR --help` prints the help and activates nothing.
bool wantsHelp(const std::vector<std::string>& args)
{
    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-h")
            return true;
    }
    return false;
}

int runDaemon(bool autoApprove)
{
    std::string error;
    auto runtime = runtimeDirectory(&error);
    auto state = stateDirectory(&error);
    if (!runtime || !state) {
        std::fprintf(stderr, "camera-service: %s\n", error.c_str());
        return 1;
    }
    const char* approveSetting = std::getenv("HALVIO_CAMERA_AUTO_APPROVE");
    // Only the exact text "1" counts, so "yes" or "true" changes nothing. The variable can turn
    // approval on but cannot undo the command line flag.
    autoApprove = autoApprove || (approveSetting && std::strcmp(approveSetting, "1") == 0);
    // Every shared buffer is a descriptor held here.
    rlimit files{};
    // Raises the soft limit to the hard one, which needs no privilege. It is done before the
    // service is built so that everything it opens falls under the new limit. If either call
    // fails, the daemon carries on with the limit it had.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    service::Service daemon({*runtime, *state, autoApprove});
    if (!daemon.start(error)) {
        std::fprintf(stderr, "camera-service: %s\n", error.c_str());
        return 1;
    }
    return daemon.run();
}

// Prints what happens to a request and remembers how it ended.
class PrintingDelegate : public activation::RequestDelegate {
public:
    // Always agrees to the replacement. The versions are printed but not compared, so an older
    // bundle can replace a newer one as far as this delegate is concerned.
    activation::ReplacementAction actionForReplacingExtension(const activation::ExtensionRequest&,
                                                              const activation::ExtensionProperties& existing,
                                                              const activation::ExtensionProperties& replacement) override
    {
        std::printf("replacing %s %s with version %s\n", existing.bundleIdentifier.c_str(),
                    existing.bundleVersion.c_str(), replacement.bundleVersion.c_str());
        std::fflush(stdout);
        return activation::ReplacementAction::replace;
    }
    // Does not call finish, so wait() keeps blocking and the command stays open until the
    // approval, given from another process, lets the request end.
    void requestNeedsUserApproval(const activation::ExtensionRequest& request) override
    {
        std::printf("%s needs approval: run `camera-service approve %s`\n", request.identifier().c_str(),
                    request.identifier().c_str());
        std::fflush(stdout);
    }
    // Any result that arrives here exits with 0; the kinds of result differ only in the printed
    // text.
    void requestDidFinish(const activation::ExtensionRequest& request, activation::RequestResult result) override
    {
        std::printf("%s: %s\n", request.identifier().c_str(), activation::requestResultText(result));
        finish(0);
    }
    void requestDidFail(const activation::ExtensionRequest& request, const activation::RequestError& error) override
    {
        std::fprintf(stderr, "camera-service: %s: %s\n", request.identifier().c_str(), error.description.c_str());
        finish(1);
    }

    // Blocks its thread without running an event loop, so the callbacks must arrive on another
    // thread or from within submitRequest. A status_ of -1 means still running. Because the
    // predicate is tested before sleeping, a request that finished before this call returns at
    // once.
    int wait()
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return status_ >= 0; });
        return status_;
    }

private:
    void finish(int status)
    {
        std::fflush(stdout);
        {
            // Storing the status under the mutex keeps the waiter from testing the old value and
            // then sleeping through the notification.
            std::lock_guard lock(mutex_);
            status_ = status;
        }
        done_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable done_;
    int status_ = -1;
};

// The delegate is attached before the request is submitted so that no early callback is lost, and
// the local pointer keeps it alive while wait() reads its status.
int submit(const std::shared_ptr<activation::ExtensionRequest>& request)
{
    auto delegate = std::make_shared<PrintingDelegate>();
    request->setDelegate(delegate);
    activation::ExtensionManager::shared().submitRequest(request);
    return delegate->wait();
}

int activate(const std::vector<std::string>& args)
{
    // Help and a wrong argument count print the same text and differ in status: `activate --help`
    // gives 0, `activate` or `activate a b` gives 2.
    if (wantsHelp(args) || args.size() != 1) {
        std::printf("Usage: camera-service activate DIR\n"
                    "Activates the extension in DIR, a directory named <identifier>.systemextension holding\n"
                    "manifest.json ({\"identifier\", \"version\", \"executable\"}) and the executable. Waits\n"
                    "until the activation finishes, which may need `camera-service approve ID`.\n");
        return wantsHelp(args) ? 0 : 2;
    }
    std::string error;
    // The bundle is read here first, so an unreadable one is reported without submitting anything.
    // The identifier sent is the one found in the bundle, not the argument as typed.
    auto bundle = service::readExtensionBundle(args[0], error);
    if (!bundle) {
        std::fprintf(stderr, "camera-service: %s\n", error.c_str());
        return 1;
    }
    return submit(activation::ExtensionRequest::activation(bundle->identifier, bundle->path));
}

int deactivate(const std::vector<std::string>& args)
{
    if (wantsHelp(args) || args.size() != 1) {
        std::printf("Usage: camera-service deactivate ID\nStops and uninstalls the extension ID.\n");
        return wantsHelp(args) ? 0 : 2;
    }
    return submit(activation::ExtensionRequest::deactivation(args[0]));
}

// Sends one request and turns the answering events into output and an exit status. An entry is
// printed and reading goes on, while listEnd, finished and failed each end the command.
int managerRequest(protocol::ManageAction action, const std::string& identifier)
{
    std::string error;
    auto channel = activation::ManagerChannel::open(error);
    if (!channel) {
        std::fprintf(stderr, "camera-service: %s\n", error.c_str());
        return 1;
    }
    protocol::ManageRequest request;
    // A fixed number is enough because this channel carries a single request, and the loop below
    // does not compare ids.
    request.requestId = 1;
    request.action = action;
    request.identifier = identifier;
    channel->send(request);
    // The loop ends by itself only when next() has no more events. That counts as a failure even
    // if some entries were already printed, since the list may be incomplete.
    while (auto event = channel->next()) {
        switch (event->kind) {
        case protocol::ManageEventKind::entry:
            std::printf("%s\t%s\t%s\n", event->identifier.c_str(), event->version.c_str(), event->text.c_str());
            break;
        case protocol::ManageEventKind::listEnd:
            return 0;
        case protocol::ManageEventKind::finished:
            std::printf("%s: approved\n", event->identifier.c_str());
            return 0;
        case protocol::ManageEventKind::failed:
            std::fprintf(stderr, "camera-service: %s\n", event->text.c_str());
            return 1;
        // Other kinds of event do not settle the request, so reading continues.
        default:
            break;
        }
    }
    std::fprintf(stderr, "camera-service: the service closed the connection\n");
    return 1;
}

int approve(const std::vector<std::string>& args)
{
    if (wantsHelp(args) || args.size() != 1) {
        std::printf("Usage: camera-service approve ID\nApproves the activation of ID that waits for the user.\n");
        return wantsHelp(args) ? 0 : 2;
    }
    return managerRequest(protocol::ManageAction::approve, args[0]);
}

int extensions(const std::vector<std::string>& args)
{
    if (wantsHelp(args) || !args.empty()) {
        std::printf("Usage: camera-service extensions\n"
                    "Lists installed extensions and activations waiting for approval:\n"
                    "identifier, version and state, separated by tabs.\n");
        return wantsHelp(args) ? 0 : 2;
    }
    return managerRequest(protocol::ManageAction::list, {});
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return runDaemon(false);
    std::string verb = args.front();
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (verb == "activate")
        return activate(rest);
    if (verb == "deactivate")
        return deactivate(rest);
    if (verb == "approve")
        return approve(rest);
    if (verb == "extensions")
        return extensions(rest);
    // Accepted only on its own: `--auto-approve x` falls through to the usage text on stderr and
    // status 2.
    if (verb == "--auto-approve" && rest.empty())
        return runDaemon(true);
    if (verb == "--help" || verb == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
