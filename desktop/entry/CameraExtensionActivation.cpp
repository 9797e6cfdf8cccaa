// Halvio Camera's activation from the command line.
#include "halvio/entry/CameraExtensionActivation.h"

#include "halvio/activation/HalvioCameraExtensionInstaller.h"
#include "halvio/entry/TerminalOutput.h"

#include <glib.h>

namespace halvio {

// Sends one activation request, then turns a GLib main loop until a timeout quits it, so the call
// lasts the full wait even when an answer comes early.
void runCameraExtensionActivation(std::FILE *out, std::chrono::milliseconds wait)
{
    // Held until the loop has ended, because destroying it sooner would cut off the answers.
    auto installer = std::make_unique<HalvioCameraExtensionInstaller>();
    installer->activate();
    writeLine(out, "Submitted Halvio Camera extension activation request.");

    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(static_cast<guint>(wait.count()), +[](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop *>(loop));
        return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

} // namespace halvio
