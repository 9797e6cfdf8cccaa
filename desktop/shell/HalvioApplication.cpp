// The GTK application around HalvioAppDelegate: one instance per session, reopen on a second launch.
#include "halvio/shell/HalvioApplication.h"

#include <platform/settings/BuildSettings.h>

namespace halvio {

// With the default flags GApplication keeps one instance per application ID and passes a second
// launch to it as an activate signal. A separate instance opts out of that and runs on its own
// beside the first.
HalvioApplication::HalvioApplication(DesktopEnvironment environment, Instance instance)
    : application_(gtk_application_new(platform::build::suite(".desktop").c_str(),
                                       instance == Instance::separate ? G_APPLICATION_NON_UNIQUE
                                                                      : G_APPLICATION_DEFAULT_FLAGS))
    , delegate_(HalvioAppDelegate::create(application_, std::move(environment)))
{
    g_signal_connect(application_, "activate", G_CALLBACK(+[](GApplication *, gpointer self) {
                         static_cast<HalvioApplication *>(self)->delegate_->activate();
                     }),
                     this);
    g_signal_connect(application_, "shutdown", G_CALLBACK(+[](GApplication *, gpointer self) {
                         static_cast<HalvioApplication *>(self)->delegate_->shutdown();
                     }),
                     this);
}

HalvioApplication::~HalvioApplication()
{
    // The order matters. Signals are cut first so that none reaches a delegate being destroyed;
    // the delegate goes next, while the application it uses still exists; the reference is dropped
    // last.
    g_signal_handlers_disconnect_by_data(application_, this);
    delegate_.reset();
    g_object_unref(application_);
}

int HalvioApplication::run(int argc, char **argv)
{
    // The program's own flags are not GApplication options; it sees only argv[0].
    char *programOnly[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    const int status = g_application_run(G_APPLICATION(application_), argc > 0 ? 1 : 0, programOnly);
    // An error from GApplication takes precedence. If it reports 0, the delegate's status counts,
    // for instance the result of the layout self-test.
    return status != 0 ? status : delegate_->exitStatus();
}

} // namespace halvio
