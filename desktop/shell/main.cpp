// halvio-desktop: the desktop application around the web application, and its command-line self-tests.

#include "halvio/entry/ProcessEntry.h"
#include "halvio/shell/LaunchTrace.h"

int main(int argc, char **argv)
{
    halvio::LaunchTrace::mark("main");
    return halvio::runProcessEntry(argc, argv);
}
