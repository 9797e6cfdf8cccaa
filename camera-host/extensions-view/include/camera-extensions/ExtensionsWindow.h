// The camera-extensions window: every camera extension the camera service
// knows, with its state, and Approve and Remove for each. The buttons run
// the application's "approve" and "remove" actions with the extension's
// identifier, so the same actions reach the window over D-Bus too.
//
// Main thread; the service is asked on a queue of its own and the answers
// come back to the main thread.
#pragma once

#include "camera-extensions/ExtensionApprovals.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/media/UniqueFd.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

namespace camera::approval {

class ExtensionsWindow : public std::enable_shared_from_this<ExtensionsWindow> {
public:
    static std::shared_ptr<ExtensionsWindow> create(GtkApplication *application);
    ~ExtensionsWindow();

    void present();
    void approve(const std::string &identifier);
    void remove(const std::string &identifier);
    // Asks the service for the list again (also every two seconds while open).
    void refresh();

private:
    explicit ExtensionsWindow(GtkApplication *application);
    void start();
    // Runs `work` on the service queue, then shows the list again.
    void runThenRefresh(std::function<bool(std::string &error)> work);
    void show(const std::vector<ExtensionEntry> &entries);
    void showMessage(const std::string &text);

    GtkWidget *window_ = nullptr;
    GtkWidget *list_ = nullptr;
    GtkWidget *message_ = nullptr;
    std::vector<ExtensionEntry> shown_;
    bool everShown_ = false;
    bool refreshing_ = false;
    // Readable once the window goes: requests under way stop waiting for their answers.
    media::UniqueFd closing_;
    std::unique_ptr<platform::SerialQueue> service_;
    std::unique_ptr<platform::Timer> refreshTimer_;
};

} // namespace camera::approval
