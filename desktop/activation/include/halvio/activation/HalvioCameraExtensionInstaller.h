// Asks the camera service to activate Halvio Camera, the camera extension HalvioDesktop carries, and reports the answer.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {
class SerialQueue;
}

namespace halvio {

// Submits one activation request of Halvio Camera and answers for it: another installed version is always
// replaced by the one this program carries, and each answer is printed as one line. activate() is called on
// the main thread; every answer, onActivationFinished included, runs on the installer's own serial queue
// "{suite}.system-extension". Answers arrive only while the installer exists, so its owner keeps it until
// then; an installer serves one request and is not reused.
class HalvioCameraExtensionInstaller {
public:
    // "{suite}.desktop.camera-extension", the identifier in the extension's manifest.
    static std::string extensionIdentifier();

    HalvioCameraExtensionInstaller();
    ~HalvioCameraExtensionInstaller();
    HalvioCameraExtensionInstaller(const HalvioCameraExtensionInstaller &) = delete;
    HalvioCameraExtensionInstaller &operator=(const HalvioCameraExtensionInstaller &) = delete;

    // Submits the request and returns at once.
    void activate();

    // Called after a request finished (also when it completes only after a restart), never after a
    // failure. Set it before activate().
    std::function<void()> onActivationFinished;

private:
    class RequestAnswers;

    std::shared_ptr<platform::SerialQueue> queue_;
    std::shared_ptr<RequestAnswers> answers_;
};

} // namespace halvio
