// The capture self-test of "--capture-test".
#include "halvio/entry/CaptureSelfTest.h"

#include "halvio/entry/TerminalOutput.h"
#include "halvio/media/HalvioMediaCoordinator.h"

#include <future>
#include <thread>

namespace halvio {

namespace {

// Takes a coordinator through start, a timed run and stop, then prints its status, with a promise
// turning the callback of start() into a blocking wait. runCaptureSelfTest() gives it a thread and
// joins that at once, so the coordinator and streams it borrows outlive it.
void captureTest(HalvioMediaCoordinator &coordinator, std::FILE *out, std::FILE *err, std::chrono::nanoseconds running)
{
    std::promise<std::optional<MediaCaptureError>> started;
    coordinator.start([&started](std::optional<MediaCaptureError> error) { started.set_value(std::move(error)); });
    if (const auto error = started.get_future().get()) {
        // A coordinator that did not start is not stopped.
        writeLine(err, "Capture test failed: " + localizedDescription(*error));
        return;
    }
    writeLine(out, "Halvio capture test started.");
    std::this_thread::sleep_for(running);
    coordinator.stop();
    writeLine(out, "Capture status:");
    // A status that cannot be encoded leaves the heading above with nothing under it.
    if (const auto text = encodeForTerminal(encodeMediaStatus(coordinator.status())))
        writeLine(out, *text);
}

} // namespace

void runCaptureSelfTest(std::FILE *out, std::FILE *err, std::chrono::nanoseconds running)
{
    HalvioMediaCoordinator coordinator;
    std::thread task([&] { captureTest(coordinator, out, err, running); });
    task.join();
}

} // namespace halvio
