// Halvio Camera's activation request and the answers given for it.
#include "halvio/activation/HalvioCameraExtensionInstaller.h"

#include "halvio/activation/EmbeddedExtension.h"

#include <platform/camera/client/ExtensionRequest.h>
#include <platform/dispatch/SerialQueue.h>
#include <platform/settings/BuildSettings.h>

#include <cstdio>

namespace halvio {

namespace activation = camera::activation;

namespace {

// One whole line per call, flushed, so lines from the queue's thread never interleave with others.
void writeLine(std::FILE *stream, const std::string &line)
{
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
}

} // namespace

// The request's delegate. The camera service holds it weakly; it lives as long as its installer, and
// the request keeps the queue its answers run on.
class HalvioCameraExtensionInstaller::RequestAnswers final : public activation::RequestDelegate {
public:
    explicit RequestAnswers(std::function<void()> onActivationFinished)
        : onActivationFinished_(std::move(onActivationFinished))
    {
    }

    activation::ReplacementAction actionForReplacingExtension(const activation::ExtensionRequest &,
                                                              const activation::ExtensionProperties &,
                                                              const activation::ExtensionProperties &) override
    {
        // The version this program carries is the one it works with.
        return activation::ReplacementAction::replace;
    }

    void requestNeedsUserApproval(const activation::ExtensionRequest &) override
    {
        // The first line keeps the product's wording; on Linux the place to approve is the
        // Camera Extensions window, or `camera-service approve <identifier>` in a terminal.
        writeLine(stderr, "Halvio Camera requires approval in System Settings.");
        writeLine(stderr, "Approve it in Camera Extensions (camera-extensions).");
    }

    void requestDidFinish(const activation::ExtensionRequest &, activation::RequestResult result) override
    {
        writeLine(stdout, std::string("Halvio Camera extension activation result: ")
                              + activation::requestResultText(result));
        if (onActivationFinished_)
            onActivationFinished_();
    }

    void requestDidFail(const activation::ExtensionRequest &, const activation::RequestError &error) override
    {
        writeLine(stderr, "Halvio Camera extension activation failed: " + error.localizedDescription());
    }

private:
    const std::function<void()> onActivationFinished_;
};

std::string HalvioCameraExtensionInstaller::extensionIdentifier()
{
    return platform::build::suite(".desktop.camera-extension");
}

HalvioCameraExtensionInstaller::HalvioCameraExtensionInstaller()
    : queue_(std::make_shared<platform::SerialQueue>(platform::build::suite(".system-extension")))
{
}

HalvioCameraExtensionInstaller::~HalvioCameraExtensionInstaller() = default;

void HalvioCameraExtensionInstaller::activate()
{
    answers_ = std::make_shared<RequestAnswers>(onActivationFinished);
    // The request holds the queue: an answer the service waits for (replace or not) is always given, even
    // once the installer is gone.
    auto request = activation::ExtensionRequest::activation(
        extensionIdentifier(), embeddedExtensionBundle(extensionIdentifier()).string(),
        [queue = queue_](std::function<void()> call) { queue->async(std::move(call)); });
    request->setDelegate(answers_);
    activation::ExtensionManager::shared().submitRequest(request);
}

} // namespace halvio
