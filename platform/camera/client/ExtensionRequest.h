// Activation and deactivation of camera extensions.
//
//   auto request = ExtensionRequest::activation(identifier, bundlePath);
//   request->setDelegate(delegate);           // held weakly
//   ExtensionManager::shared().submitRequest(request);
//
// An extension is a directory "<identifier>.systemextension" holding a
// manifest.json ({"identifier", "version", "executable"}) and its executable.
// The service asks the delegate what to do when another version is already
// installed, tells it when the user must approve the request (with
// `camera-service approve ID`), and reports the outcome. Every request gets
// an outcome: one whose connection ends before the service answered fails
// with serviceUnavailable and says so. Only the end of the process ends a
// request without one. Delegate calls run on the manager's thread, or through
// the request's invoker when one is set (to hop onto the caller's own queue).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace camera::activation {

enum class RequestKind { activation, deactivation };
enum class RequestResult { completed, willCompleteAfterReboot };
enum class ReplacementAction { cancel, replace };

enum class RequestErrorCode {
    serviceUnavailable = 1,
    extensionNotFound = 2,
    invalidExtension = 3,
    requestCanceled = 4,
    unknown = 5,
};

struct RequestError {
    RequestErrorCode code = RequestErrorCode::unknown;
    std::string description;

    const std::string& localizedDescription() const { return description; }
};

struct ExtensionProperties {
    std::string bundleIdentifier;
    std::string bundleVersion;
};

const char* requestResultText(RequestResult result);

class ExtensionRequest;

class RequestDelegate {
public:
    virtual ~RequestDelegate() = default;
    virtual ReplacementAction actionForReplacingExtension(const ExtensionRequest& request,
                                                          const ExtensionProperties& existing,
                                                          const ExtensionProperties& replacement) = 0;
    virtual void requestNeedsUserApproval(const ExtensionRequest& request) = 0;
    virtual void requestDidFinish(const ExtensionRequest& request, RequestResult result) = 0;
    virtual void requestDidFail(const ExtensionRequest& request, const RequestError& error) = 0;
};

class ExtensionRequest {
public:
    using Invoker = std::function<void(std::function<void()>)>;

    static std::shared_ptr<ExtensionRequest> activation(std::string identifier, std::string bundlePath,
                                                        Invoker invoker = {});
    static std::shared_ptr<ExtensionRequest> deactivation(std::string identifier, Invoker invoker = {});

    RequestKind kind() const { return kind_; }
    const std::string& identifier() const { return identifier_; }
    const std::string& bundlePath() const { return bundlePath_; }
    void setDelegate(std::weak_ptr<RequestDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<RequestDelegate> delegate() const { return delegate_.lock(); }
    // Runs `call` where the delegate expects its calls.
    void deliver(std::function<void()> call) const;

private:
    ExtensionRequest(RequestKind kind, std::string identifier, std::string bundlePath, Invoker invoker)
        : kind_(kind), identifier_(std::move(identifier)), bundlePath_(std::move(bundlePath)),
          invoker_(std::move(invoker))
    {
    }

    RequestKind kind_;
    std::string identifier_;
    std::string bundlePath_;
    Invoker invoker_;
    std::weak_ptr<RequestDelegate> delegate_;
};

class ExtensionManager {
public:
    static ExtensionManager& shared();
    ~ExtensionManager();

    // Answers arrive later through the request's delegate.
    void submitRequest(const std::shared_ptr<ExtensionRequest>& request);

private:
    ExtensionManager();
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace camera::activation
