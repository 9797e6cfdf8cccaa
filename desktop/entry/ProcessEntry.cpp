// halvio-desktop's process entry and its four modes.
#include "halvio/entry/ProcessEntry.h"

#include "halvio/entry/CameraExtensionActivation.h"
#include "halvio/entry/CaptureSelfTest.h"
#include "halvio/entry/LaunchModes.h"
#include "halvio/entry/PreflightListing.h"
#include "halvio/shell/HalvioApplication.h"
#include "halvio/shell/LaunchTrace.h"
#include "halvio/shell/WindowSystem.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace halvio {

namespace {

// The desktop application; GTK is set up only here, so the self-test modes need no display. The layout
// self-test runs in this process even while the application runs elsewhere in the session.
int runApplication(int argc, char **argv, const LaunchModes &modes)
{
    chooseWindowSystem();
    gtk_init(&argc, &argv);
    logWindowSystemLimitations();
    HalvioApplication application(DesktopEnvironment::standard(argc, argv),
                                  modes.verifyOutputLayout ? HalvioApplication::Instance::separate
                                                           : HalvioApplication::Instance::single);
    return application.run(argc, argv);
}

} // namespace

int runProcessEntry(int argc, char **argv)
{
    const LaunchModes modes = LaunchModes::fromArguments(std::vector<std::string>(argv, argv + argc));
    // The checks are independent: one run may list, test capture and activate in turn.
    if (modes.printsPreflight()) {
        printPreflight(stdout);
        LaunchTrace::mark("preflight-printed");
    }
    if (modes.captureTest)
        runCaptureSelfTest(stdout, stderr);
    if (modes.activateCameraExtension)
        runCameraExtensionActivation(stdout);
    if (modes.startsApplication())
        return runApplication(argc, argv, modes);
    return 0;
}

} // namespace halvio
