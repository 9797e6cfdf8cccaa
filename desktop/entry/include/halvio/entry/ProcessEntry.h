// The process entry of halvio-desktop: the preflight listing, the self-test modes and the application.
#pragma once

namespace halvio {

// Prints the preflight listing unless the layout self-test is asked for, runs the capture self-test and the
// camera extension activation when asked (in that order), and otherwise runs the desktop application. The
// self-test modes end with status 0 whatever their outcome; the application's own status is returned.
int runProcessEntry(int argc, char **argv);

} // namespace halvio
