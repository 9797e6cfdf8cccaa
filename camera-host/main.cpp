// tirnelo: the tray application that installs the Tirnelo camera and sets
// its picture transform. One instance per session; it has no window.
#include "platform/dispatch/MainQueue.h"
#include "platform/settings/BuildSettings.h"
#include "platform/settings/UserDefaults.h"
#include "tirnelo/host/AppBundle.h"
#include "tirnelo/host/GObjectPtr.h"
#include "tirnelo/host/MenuContent.h"
#include "tirnelo/host/OutputTransformController.h"
#include "tirnelo/host/SystemExtensionManager.h"
#include "tirnelo/host/TransformDevice.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <memory>
#include <string>

namespace {

// What the application holds for its whole life, built once at start-up.
struct TirneloApp {
    explicit TirneloApp(GApplication *application)
        : extensionManager(tirnelo::SystemExtensionManager::create(tirnelo::appBundleDirectory(),
                                                                   platform::MainQueue::shared())),
          transform(platform::UserDefaults::standard(std::string(platform::build::cameraBundle)),
                    [this](int32_t packed) { device.write(packed); }),
          menu(extensionManager, transform, tirnelo::appBundleDirectory(),
               [application] { g_application_quit(application); })
    {
        extensionManager->followService();
    }

    tirnelo::TransformDevice device;
    std::shared_ptr<tirnelo::SystemExtensionManager> extensionManager;
    tirnelo::OutputTransformController transform;
    tirnelo::MenuContent menu;
};

std::unique_ptr<TirneloApp> scene;

gboolean quitOnSignal(gpointer application)
{
    g_application_quit(G_APPLICATION(application));
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string identifier(platform::build::cameraBundle);
    tirnelo::GObjectPtr<GtkApplication> application(gtk_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    g_signal_connect(application.get(), "startup", G_CALLBACK(+[](GApplication *app, gpointer) {
                         scene = std::make_unique<TirneloApp>(app);
                         // No window keeps it running: the tray item does.
                         g_application_hold(app);
                     }),
                     nullptr);
    // A second launch only reaches the running instance, which has nothing to show.
    g_signal_connect(application.get(), "activate", G_CALLBACK(+[](GApplication *, gpointer) {}), nullptr);
    g_unix_signal_add(SIGTERM, quitOnSignal, application.get());
    g_unix_signal_add(SIGINT, quitOnSignal, application.get());
    const int status = g_application_run(G_APPLICATION(application.get()), argc, argv);
    scene.reset();
    return status;
}
