#include "halvio/testing/PrivateSession.h"

#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace halvio::testing {

namespace {

struct Session {
    std::filesystem::path directory;
    std::string busAddress;
    GPid busPid = 0;

    // Also cleans up after a start that failed halfway: busPid is still 0 if the daemon was never
    // spawned, and then only the directory is removed.
    ~Session()
    {
        if (busPid > 0) {
            // The process's bus connection would otherwise end the process
            // when the bus goes away.
            if (GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
                g_dbus_connection_set_exit_on_close(bus, false);
                g_object_unref(bus);
            }
            kill(busPid, SIGTERM);
            g_spawn_close_pid(busPid);
        }
        // Taking an error code keeps a failed removal from throwing out of the destructor.
        std::error_code error;
        std::filesystem::remove_all(directory, error);
    }
};

std::optional<Session> &session()
{
    static std::optional<Session> instance;
    return instance;
}

std::filesystem::path makeDirectory(const std::filesystem::path &path)
{
    std::filesystem::create_directories(path);
    // Owner-only whatever the umask, as XDG_RUNTIME_DIR is required to be.
    chmod(path.c_str(), 0700);
    return path;
}

std::filesystem::path openedAddressesFile()
{
    return session()->directory / "opened-addresses";
}

std::filesystem::path notingBrowserScript()
{
    return session()->directory / "noting-browser";
}

// The default handler of web addresses in the session's own XDG directories: a script that appends
// the address to a file.
void installNotingBrowser(const std::filesystem::path &config, const std::filesystem::path &data)
{
    const std::filesystem::path script = notingBrowserScript();
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << openedAddressesFile().string() << "'\n";
    chmod(script.c_str(), 0700);
    const std::filesystem::path applications = makeDirectory(data / "applications");
    std::ofstream(applications / "halvio-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\n"
                                            << "x-scheme-handler/http=halvio-test-browser.desktop\n"
                                            << "x-scheme-handler/https=halvio-test-browser.desktop\n";
}

} // namespace

bool PrivateSession::start(std::string *whyNot)
{
    // Later calls in the same process share the running session.
    if (session())
        return true;
    const char *display = g_getenv("DISPLAY");
    if (!display || !*display) {
        if (whyNot)
            *whyNot = "no DISPLAY (run under scripts/with-session.sh)";
        return false;
    }

    // Filled in before anything else because the helpers below find their paths through
    // session()->directory.
    Session &s = session().emplace();
    char *temporary = g_dir_make_tmp("halvio-gui-XXXXXX", nullptr);
    s.directory = temporary;
    g_free(temporary);
    g_setenv("XDG_CONFIG_HOME", makeDirectory(s.directory / "config").c_str(), true);
    g_setenv("XDG_DATA_HOME", makeDirectory(s.directory / "data").c_str(), true);
    installNotingBrowser(s.directory / "config", s.directory / "data");
    g_setenv("XDG_CACHE_HOME", makeDirectory(s.directory / "cache").c_str(), true);
    g_setenv("XDG_RUNTIME_DIR", makeDirectory(s.directory / "runtime").c_str(), true);
    // No accessibility bus, no settings daemon, no portals: nothing outside the test.
    g_setenv("NO_AT_BRIDGE", "1", true);
    g_setenv("GTK_A11Y", "none", true);
    g_setenv("GSETTINGS_BACKEND", "memory", true);
    g_setenv("GTK_USE_PORTAL", "0", true);

    // With unix:dir the daemon picks the socket name itself, so the real address is known only
    // from what it prints.
    const std::string listen = "--address=unix:dir=" + (s.directory / "runtime").string();
    // Without forking, busPid stays the daemon's own process id, the one the destructor signals.
    const char *argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                          listen.c_str(), nullptr};
    int output = -1;
    GError *error = nullptr;
    // The bus ends with the test even when the test is killed (a timeout),
    // so no session outlives it.
    auto endWithTest = [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); };
    // G_SPAWN_DO_NOT_REAP_CHILD keeps the daemon a direct child of this process, which the
    // parent-death signal depends on. The child inherits the environment set above.
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char **>(argv), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), endWithTest, nullptr,
                                  &s.busPid, nullptr, &output, nullptr, &error)) {
        if (whyNot)
            *whyNot = std::string("cannot start dbus-daemon: ") + error->message;
        g_error_free(error);
        session().reset();
        return false;
    }
    GIOChannel *channel = g_io_channel_unix_new(output);
    char *line = nullptr;
    // Blocks until the daemon prints its address; if it exits first, end of file leaves line null.
    g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
    g_io_channel_unref(channel);
    if (!line) {
        if (whyNot)
            *whyNot = "dbus-daemon printed no address";
        session().reset();
        return false;
    }
    // Strips the newline in place, so the pointer is still the one to free.
    s.busAddress = g_strstrip(line);
    g_free(line);
    g_setenv("DBUS_SESSION_BUS_ADDRESS", s.busAddress.c_str(), true);
    // Registered after the static in session() was constructed, so this runs before that static is
    // destroyed.
    std::atexit([] { session().reset(); });
    return true;
}

const std::filesystem::path &PrivateSession::directory()
{
    return session()->directory;
}

const std::string &PrivateSession::busAddress()
{
    return session()->busAddress;
}

// Addresses come in the order they were recorded; the list is empty if none was opened, as the
// file then does not exist.
std::vector<std::string> PrivateSession::openedAddresses()
{
    std::vector<std::string> addresses;
    std::ifstream file(openedAddressesFile());
    for (std::string line; std::getline(file, line);)
        addresses.push_back(line);
    return addresses;
}

} // namespace halvio::testing
