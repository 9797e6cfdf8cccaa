// halvio-desktop: the desktop application around the web application.

#include "halvio/shell/HalvioApplication.h"
#include "halvio/shell/LaunchTrace.h"

#include <gtk/gtk.h>

int main(int argc, char **argv)
{
    halvio::LaunchTrace::mark("main");
    gtk_init(&argc, &argv);
    halvio::HalvioApplication application(halvio::DesktopEnvironment::standard(argc, argv));
    return application.run(argc, argv);
}
