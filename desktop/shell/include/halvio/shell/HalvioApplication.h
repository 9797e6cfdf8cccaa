#pragma once

#include "halvio/shell/DesktopEnvironment.h"
#include "halvio/shell/HalvioAppDelegate.h"

#include <gtk/gtk.h>

#include <memory>

namespace halvio {

// The GTK application object with HalvioAppDelegate as its delegate. Single
// instance per session bus: running the program again activates the running
// one, which the delegate treats as a reopen. A self-test run is an instance
// of its own, beside a running one, and reports its own result.
class HalvioApplication {
public:
    enum class Instance { single, separate };

    explicit HalvioApplication(DesktopEnvironment environment, Instance instance = Instance::single);
    ~HalvioApplication();
    HalvioApplication(const HalvioApplication &) = delete;
    HalvioApplication &operator=(const HalvioApplication &) = delete;

    // Runs the event loop until the application terminates.
    int run(int argc, char **argv);

    GtkApplication *gtkApplication() const { return application_; }
    HalvioAppDelegate &delegate() { return *delegate_; }

private:
    GtkApplication *application_;
    std::shared_ptr<HalvioAppDelegate> delegate_;
};

} // namespace halvio
