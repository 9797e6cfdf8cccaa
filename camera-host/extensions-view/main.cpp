// camera-extensions: the window where the user approves or removes camera
// extensions of the camera service. One instance per session; starting it
// again brings the window forward. Ctrl+Q or Ctrl+W (the action "quit")
// closes it, as closing the window does.
#include "camera-extensions/ExtensionsWindow.h"
#include "platform/settings/BuildSettings.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace {

// Puts three actions on a GtkApplication and passes "approve" and "remove" on to one window object
// shared through this global. Startup adds the actions, the first activate creates the window, and
// each activate presents it. The global is empty before that first activate and again once the
// main loop has returned, so the handlers check it before use.
std::shared_ptr<camera::approval::ExtensionsWindow> window;

void onApprove(GSimpleAction *, GVariant *identifier, gpointer)
{
    // An action can arrive over D-Bus before an activate has created the window; it then does
    // nothing.
    if (window)
        window->approve(g_variant_get_string(identifier, nullptr));
}

void onRemove(GSimpleAction *, GVariant *identifier, gpointer)
{
    if (window)
        window->remove(g_variant_get_string(identifier, nullptr));
}

// "approve" and "remove" take the extension's identifier.
void addIdentifierAction(GtkApplication *application, const char *name,
                         void (*activate)(GSimpleAction *, GVariant *, gpointer))
{
    // GIO refuses an activation whose parameter is not a string, so the handlers read the variant
    // without checking its type.
    GSimpleAction *action = g_simple_action_new(name, G_VARIANT_TYPE_STRING);
    g_signal_connect(action, "activate", G_CALLBACK(activate), nullptr);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
    // The action map keeps a reference of its own, so this one is given up.
    g_object_unref(action);
}

void addQuitAction(GtkApplication *application)
{
    GSimpleAction *action = g_simple_action_new("quit", nullptr);
    // Swapped, so the application arrives as the first argument, the one g_application_quit takes.
    g_signal_connect_swapped(action, "activate", G_CALLBACK(g_application_quit), application);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
    g_object_unref(action);
    const char *keys[] = {"<Control>q", "<Control>w", nullptr};
    gtk_application_set_accels_for_action(application, "app.quit", keys);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string identifier = platform::build::suite(".camera-extensions");
    GtkApplication *application = gtk_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application, "startup", G_CALLBACK(+[](GApplication *app, gpointer) {
                         addIdentifierAction(GTK_APPLICATION(app), "approve", onApprove);
                         addIdentifierAction(GTK_APPLICATION(app), "remove", onRemove);
                         addQuitAction(GTK_APPLICATION(app));
                     }),
                     nullptr);
    g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication *app, gpointer) {
                         // Later activations, such as a second launch, reuse the existing window.
                         if (!window)
                             window = camera::approval::ExtensionsWindow::create(GTK_APPLICATION(app));
                         window->present();
                     }),
                     nullptr);
    const int status = g_application_run(G_APPLICATION(application), argc, argv);
    // Released while the application still exists; otherwise the global would outlive it until
    // static destruction.
    window.reset();
    g_object_unref(application);
    return status;
}
