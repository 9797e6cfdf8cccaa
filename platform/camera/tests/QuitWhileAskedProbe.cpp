// quit-while-asked-probe ID DIR: activates DIR over an installed ID and quits
// as soon as the service asks whether to replace it, with the question
// handed to a queue that never runs again (as a main loop that has ended).
// Exits 0 once it has quit; a hang at exit is the fault it looks for.
#include "platform/camera/client/ExtensionRequest.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

using namespace camera::activation;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: quit-while-asked-probe ID DIR\n");
        return 2;
    }
    // Shared with the request, which may still hold them after main returns.
    auto asked = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::atomic<bool>>(false);
    std::future<void> question = asked->get_future();
    auto request = ExtensionRequest::activation(argv[1], argv[2], [asked, once](std::function<void()>) {
        if (!once->exchange(true))
            asked->set_value();
    });
    ExtensionManager::shared().submitRequest(request);
    if (question.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "the service never asked\n");
        return 3;
    }
    std::printf("asked; quitting\n");
    return 0;
}
