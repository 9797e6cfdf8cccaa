// halvio-desktop: the desktop application around the web application.

#include "halvio/shell/HalvioApplication.h"

#include <gtk/gtk.h>

int main(int argc, char **argv)
{
    gtk_init(&argc, &argv);
    halvio::HalvioApplication application(halvio::DesktopEnvironment::standard(argc, argv));
    return application.run(argc, argv);
}
