/*
 * Runs a headless Weston in a temporary runtime directory and gives tests a display to draw on.
 * The constructor returns once the Wayland socket accepts connections and, with Xwayland, once the
 * log has named the X display. environment() passes both addresses on to clients, and screenshot()
 * runs the screenshooter as one more client and copies its picture out. The destructor ends Weston
 * before it removes the directory.
 */
#include "tests/support/WestonSession.h"

#include "tests/support/Eventually.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char *kWeston = "/usr/bin/weston";
constexpr const char *kXwayland = "/usr/bin/Xwayland";
constexpr const char *kScreenshooter = "/usr/bin/weston-screenshooter";
// Weston's log line once its X display takes clients.
constexpr std::string_view kXListening = "xserver listening on display ";
constexpr auto kStartTimeout = 20s;

// True when something accepts connections on the Unix socket at `path`.
bool accepts(const std::string &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the field is copied into a zeroed struct, so the path stays
    // null-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// X servers put their sockets here; a desktop makes it at boot, a bare container may not have it.
void ensureX11SocketDirectory()
{
    const fs::path directory = "/tmp/.X11-unix";
    std::error_code error;
    if (fs::is_directory(directory, error))
        return;
    // The umask trims the mode of a new directory, so chmod() sets it explicitly. The sticky bit
    // lets every user add sockets but remove only their own.
    if (!fs::create_directory(directory, error) || ::chmod(directory.c_str(), 01777) != 0)
        throw std::runtime_error("cannot make " + directory.string() + " for the X server's socket");
}

} // namespace

bool WestonSession::installed(bool xwayland)
{
    return ::access(kWeston, X_OK) == 0 && (!xwayland || ::access(kXwayland, X_OK) == 0);
}

WestonSession::WestonSession(Options options)
{
    char pattern[] = "/tmp/halvio-weston-XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("cannot make a runtime directory for Weston");
    directory_ = pattern;
    // Clients take an absolute WAYLAND_DISPLAY as the socket's own path, so they need no change to
    // XDG_RUNTIME_DIR to find it.
    waylandDisplay_ = (directory_ / "wayland-0").string();
    if (options.xwayland)
        ensureX11SocketDirectory();

    std::vector<std::string> argv = {kWeston,
                                     "--backend=headless-backend.so",
                                     "--use-pixman",
                                     "--width=" + std::to_string(options.width),
                                     "--height=" + std::to_string(options.height),
                                     "--socket=wayland-0",
                                     "--no-config",
                                     "--idle-time=0",
                                     // Lets any client take screenshots.
                                     "--debug"};
    if (options.xwayland)
        argv.emplace_back("--xwayland");
    // Weston creates wayland-0 under XDG_RUNTIME_DIR; the entry is given to this child alone, and
    // the test's own environment stays as it was.
    weston_ = ChildProcess::spawn(argv, directory_ / "weston", {"XDG_RUNTIME_DIR=" + directory_.string()});

    // Cleans up because a throwing constructor skips the destructor, and returns the exception for
    // the caller to throw. The log is read first, as it lies in the directory being removed.
    const auto failed = [&](const std::string &what) {
        const std::string log = weston_->standardError();
        weston_.reset();
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
        return std::runtime_error(what + "\n" + log);
    };
    // Weston exiting also ends the wait, so a true result does not prove it is up and isRunning()
    // is asked again.
    if (!eventually([&] { return accepts(waylandDisplay_) || !weston_->isRunning(); }, kStartTimeout)
        || !weston_->isRunning())
        throw failed("Weston did not take connections");
    if (options.xwayland) {
        if (!weston_->waitForError(kXListening, kStartTimeout))
            throw failed("Weston did not start its X display");
        const std::string log = weston_->standardError();
        // From "xserver listening on display :1" and a newline this takes ":1". With no space or
        // newline after the name, the rest of the log is taken.
        const size_t start = log.find(kXListening) + kXListening.size();
        x11Display_ = log.substr(start, log.find_first_of(" \n", start) - start);
    }
}

WestonSession::~WestonSession()
{
    // SIGTERM first: Weston then removes its X display's socket and lock file.
    weston_.reset();
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

std::vector<std::string> WestonSession::environment() const
{
    std::vector<std::string> entries = {"WAYLAND_DISPLAY=" + waylandDisplay_};
    if (x11Display_)
        entries.push_back("DISPLAY=" + *x11Display_);
    return entries;
}

bool WestonSession::screenshot(const fs::path &png, std::string *whyNot)
{
    const auto fail = [&](const std::string &why) {
        if (whyNot)
            *whyNot = why;
        return false;
    };
    // The screenshooter names its file after the time, in its working directory.
    const fs::path shots = directory_ / ("screenshot-" + std::to_string(++screenshots_));
    // A new directory for each call, so a picture found in it can only come from this run.
    fs::create_directory(shots);
    // The shell is there to change the working directory. The paths arrive as $1 and $2, with "sh"
    // filling $0, so they need no quoting of their own, and exec makes the exit status the
    // screenshooter's.
    const std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$1\" && exec \"$2\"", "sh", shots.string(),
                                           kScreenshooter};
    auto shooter = ChildProcess::spawn(argv, directory_ / ("screenshooter-" + std::to_string(screenshots_)),
                                       {"WAYLAND_DISPLAY=" + waylandDisplay_});
    const std::optional<int> status = shooter->waitForExit(20s);
    // An empty optional also differs from 0, so a timeout counts as failure; the shooter's
    // destructor then ends the program.
    if (status != 0)
        return fail("weston-screenshooter failed: " + shooter->standardError());
    for (const fs::directory_entry &entry : fs::directory_iterator(shots)) {
        if (entry.path().extension() != ".png")
            continue;
        std::error_code error;
        // An error here is overwritten by the copy, which fails by itself if the directory is
        // missing. A bare file name has an empty parent path and needs no directory made.
        fs::create_directories(png.parent_path(), error);
        fs::copy_file(entry.path(), png, fs::copy_options::overwrite_existing, error);
        if (error)
            return fail("cannot save " + png.string() + ": " + error.message());
        return true;
    }
    return fail("weston-screenshooter wrote no picture");
}

} // namespace testsupport
