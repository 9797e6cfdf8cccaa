// bench-output: what capturing the Output page costs, beside its references.
//
//  1. Capture cost per 1280 x 720 frame: painting the view + JPEG, beside the
//     engine's snapshot call and a memcpy of the frame (target <= 3 ms).
//  2. The frame channel: a 200 KB data URL message to submit.
//  3. The whole application with both cameras at 30 fps: actual_fps (target
//     >= 29.5), page-to-camera latency at a Tirnelo reader (target median
//     <= 50 ms, p95 <= 70 ms) and the CPU of the app, its web processes, the
//     camera service and both extensions (target <= 1.2 x wpesrc's, the app's
//     own process <= 12 % of a core), beside GStreamer's wpesrc rendering the
//     same page into an appsink; and the main thread's
//     CPU time per captured frame (target <= 1 ms at 720p).
//  4. The application's own process, by thread, beside a bare WebKitGTK
//     window that shows the same page, and shows and reads it.
// Needs a display (scripts/with-session.sh). Prints figures; gates nothing.

#include "BlinkMeasure.h"
#include "CameraServiceRun.h"

#include "halvio/output/HalvioFrameBridge.h"
#include "halvio/output/WebViewCaptureSource.h"
#include "halvio/shell/HalvioApplication.h"
#include "halvio/testing/DesktopHarness.h"
#include "halvio/testing/MainLoop.h"
#include "halvio/testing/PrivateSession.h"

#include <SiteServer.h>
#include <platform/dispatch/MainQueue.h>
#include <platform/image/JpegEncoder.h>
#include <platform/log/LogCapture.h>
#include <platform/settings/BuildSettings.h>
#include <tests/support/ChildProcess.h>

#include <jsc/jsc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace bench;

namespace {

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One /proc/.../stat file: the process or thread name, its parent and group, and its CPU seconds
// (user + system).
struct ProcessStat {
    std::string name;
    pid_t parent = 0;
    pid_t group = 0;
    double cpuSeconds = 0;
};

std::optional<ProcessStat> readStat(const std::filesystem::path &file)
{
    std::ifstream stat(file);
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    const std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return std::nullopt;
    ProcessStat parsed;
    parsed.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    rest >> state >> parsed.parent >> parsed.group;
    std::string field;
    for (int i = 0; i < 8; ++i)
        rest >> field;
    double user = 0, system = 0;
    rest >> user >> system;
    parsed.cpuSeconds = (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return parsed;
}

// CPU seconds of a process and all its descendants, and of every process in the group it leads
// (helpers that were handed to init stay in it), by name, except those named in `skip`.
std::map<std::string, double> treeCpuSeconds(pid_t root, const std::vector<std::string> &skip = {})
{
    std::map<pid_t, std::vector<pid_t>> children;
    std::map<pid_t, ProcessStat> info;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::optional<ProcessStat> stat = readStat(entry.path() / "stat");
        if (!stat)
            continue;
        const pid_t pid = std::stoi(name);
        children[stat->parent].push_back(pid);
        if (stat->group == root && pid != root)
            children[root].push_back(pid);
        info[pid] = std::move(*stat);
    }
    std::map<std::string, double> byName;
    std::vector<pid_t> pending{root};
    std::set<pid_t> counted;
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        if (!counted.insert(pid).second)
            continue;
        const auto found = info.find(pid);
        if (found != info.end() && std::find(skip.begin(), skip.end(), found->second.name) == skip.end())
            byName[found->second.name] += found->second.cpuSeconds;
        for (pid_t child : children[pid])
            pending.push_back(child);
    }
    return byName;
}

// CPU seconds of each thread of this process, by thread name; the main thread goes under "main".
std::map<std::string, double> threadCpuSeconds()
{
    std::map<std::string, double> byName;
    const std::string self = std::to_string(getpid());
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) {
        if (std::optional<ProcessStat> stat = readStat(entry.path() / "stat"))
            byName[entry.path().filename() == self ? "main" : stat->name] += stat->cpuSeconds;
    }
    return byName;
}

// Percent of one core each process name used between two samples, and their sum under "all".
std::map<std::string, double> cpuPercent(const std::map<std::string, double> &before,
                                         const std::map<std::string, double> &after, double seconds)
{
    std::map<std::string, double> percent;
    for (const auto &[name, used] : after) {
        const auto earlier = before.find(name);
        const double share = (used - (earlier == before.end() ? 0 : earlier->second)) / seconds * 100;
        percent[name] = share;
        percent["all"] += share;
    }
    return percent;
}

std::string describe(const std::map<std::string, double> &percent, double atLeast = 0)
{
    std::string text;
    for (const auto &[name, share] : percent) {
        if (name == "all" || share < atLeast)
            continue;
        char item[96];
        std::snprintf(item, sizeof item, "%s%s %.0f", text.empty() ? "" : ", ", name.c_str(), share);
        text += item;
    }
    return text;
}

// 1. The capture cost of one frame, in a bare 1280 x 720 view of the animated page.
void benchCaptureCost(const halvio::demo::SiteServer &site)
{
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), false);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
    WebKitSettings *settings = WEBKIT_SETTINGS(g_object_new(WEBKIT_TYPE_SETTINGS, "hardware-acceleration-policy",
                                                            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr));
    GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), site.url("/camera-output.php?fps=30").c_str());
    halvio::testing::spinUntil([&] { return !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view)); }, 20s);
    halvio::testing::spinFor(1s);

    const halvio::CaptureRect region{0, 0, 1280, 720};
    std::vector<double> jpegCosts;
    const auto measure = [&](halvio::WebViewRenderMethod method, bool encode, int rounds) {
        halvio::WebViewCaptureSource source(platform::MainQueue::shared(), method);
        source.setWebView(WEBKIT_WEB_VIEW(view));
        platform::JpegEncoder encoder;
        std::vector<double> costs;
        for (int i = 0; i < rounds; ++i) {
            bool done = false;
            const auto start = Clock::now();
            double cost = 0;
            source.renderRegion(region, [&](std::optional<platform::BgraImage> picture) {
                if (picture && encode) {
                    const auto encoding = Clock::now();
                    (void)encoder.encode(picture->plane(), 82);
                    jpegCosts.push_back(millisecondsSince(encoding));
                }
                cost = millisecondsSince(start);
                done = true;
            });
            halvio::testing::spinUntil([&] { return done; }, 5s);
            costs.push_back(cost);
            halvio::testing::spinFor(33ms); // let the page move on, as between ticks
        }
        return percentile(costs, 0.5);
    };
    const double draw = measure(halvio::WebViewRenderMethod::DrawContents, true, 60);
    const double drawOnly = measure(halvio::WebViewRenderMethod::DrawContents, false, 60);
    const double snapshot = measure(halvio::WebViewRenderMethod::EngineSnapshot, false, 30);

    std::vector<std::uint8_t> from(1280 * 720 * 4, 7), to(from.size());
    std::vector<double> copies;
    for (int i = 0; i < 50; ++i) {
        const auto start = Clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        copies.push_back(millisecondsSince(start));
    }
    std::printf("capture_1280x720_ms (paint + JPEG q82, to the next main-loop turn) %.2f | paint alone %.2f | JPEG "
                "alone %.2f | snapshot_call_ms %.2f (snapshot + crop, no JPEG) | memcpy_frame_ms %.3f | target capture "
                "<= 3 ms\n",
                draw, drawOnly, percentile(jpegCosts, 0.5), snapshot, percentile(copies, 0.5));
    gtk_widget_destroy(window);
}

// 2. The frame channel: a message carrying a 200 KB JPEG data URL, to the frame callback.
void benchFrameChannel()
{
    halvio::HalvioFrameBridge bridge(platform::MainQueue::shared());
    std::size_t delivered = 0;
    bridge.onFrame = [&](halvio::JpegBytes bytes, std::int64_t, std::int64_t, std::int64_t) {
        delivered += bytes->size();
    };
    std::vector<std::uint8_t> jpeg(200 * 1000 * 3 / 4);
    for (std::size_t i = 0; i < jpeg.size(); ++i)
        jpeg[i] = static_cast<std::uint8_t>(i * 131);
    gchar *base64 = g_base64_encode(jpeg.data(), jpeg.size());
    JSCContext *context = jsc_context_new();
    JSCValue *body = jsc_value_new_object(context, nullptr, nullptr);
    JSCValue *data = jsc_value_new_string(context, (std::string("data:image/jpeg;base64,") + base64).c_str());
    jsc_value_object_set_property(body, "data", data);
    std::vector<double> costs;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        bridge.didReceiveScriptMessage("halvioFrame", body);
        costs.push_back(millisecondsSince(start));
    }
    std::vector<std::uint8_t> copy(std::strlen(base64));
    std::vector<double> copies;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        std::memcpy(copy.data(), base64, copy.size());
        copies.push_back(millisecondsSince(start));
    }
    std::printf("frame_channel_200KB_ms (message to submit) %.3f | memcpy_200KB_ms %.4f | frames %zu bytes each\n",
                percentile(costs, 0.5), percentile(copies, 0.5), delivered / 200);
    g_object_unref(data);
    g_object_unref(body);
    g_object_unref(context);
    g_free(base64);
}

// Reads Tirnelo on a thread of its own, noting when each new blink colour first shows.
class BlinkReader {
public:
    explicit BlinkReader(const halvio::test::CameraServiceRun &run)
        : thread_([this, &run] {
            const auto device = run.device("Tirnelo");
            char last = 0;
            while (!stop_) {
                halvio::test::readPicture(
                    run, device,
                    [&](const halvio::test::CameraPicture &picture) {
                        const char colour = blinkColour(picture.pixel(picture.width / 2, picture.height / 2));
                        if (colour && colour != last) {
                            if (last) {
                                std::lock_guard guard(lock_);
                                latencies_.push_back(blinkLatency(wallMilliseconds()));
                            }
                            last = colour;
                        }
                        return stop_.load();
                    },
                    1s);
            }
        })
    {
    }
    ~BlinkReader()
    {
        stop_ = true;
        thread_.join();
    }
    std::vector<double> latencies() const
    {
        std::lock_guard guard(lock_);
        return latencies_;
    }

private:
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::vector<double> latencies_;
    std::thread thread_;
};

struct PathFigures {
    double actualFPS = 0;
    double latencyMedian = 0;
    double latencyP95 = 0;
    std::size_t latencySamples = 0;
    double cpuPercent = 0;
    std::string cpuBreakdown;
    double ownPercent = 0;
    std::string ownByThread;
    double mainLoopMillisecondsPerFrame = 0;
};

// 3. The whole path: the application captures the page at 30 fps into both cameras.
PathFigures benchWholePath(const halvio::demo::SiteServer &site)
{
    PathFigures figures;
    halvio::test::CameraServiceRun run({halvio::test::tirneloExtension(), halvio::test::halvioCameraExtension()});
    platform::LogCapture log;
    halvio::testing::DesktopHarness app(halvio::testing::localDevelopmentEnvironment(
        site.url("/desktop-bootstrap.php?autostart=1&fps=30"), HALVIO_WEB_EXTENSIONS_DIR));
    app.run([&] {
        if (!halvio::testing::spinUntil([&] { return app.delegate().outputCapture().isRunning(); }, 30s))
            return;
        // CPU while the page animates and a reader reads Tirnelo.
        auto reader = testsupport::ChildProcess::spawn(
            {CAMERA_CLIENT_PATH, "stats", "Tirnelo", "--seconds", "12"},
            std::filesystem::temp_directory_path() / ("bench-output-reader-" + std::to_string(getpid())));
        halvio::testing::spinFor(1s);
        const auto before = treeCpuSeconds(getpid(), {"camera-client"});
        const auto threadsBefore = threadCpuSeconds();
        const auto captureBefore = app.delegate().outputCapture().statistics();
        const auto start = Clock::now();
        halvio::testing::spinFor(10s);
        const auto captureAfter = app.delegate().outputCapture().statistics();
        if (captureAfter.frames > captureBefore.frames)
            figures.mainLoopMillisecondsPerFrame =
                std::chrono::duration<double, std::milli>(captureAfter.mainThreadTime - captureBefore.mainThreadTime)
                    .count()
                / static_cast<double>(captureAfter.frames - captureBefore.frames);
        const auto percent =
            cpuPercent(before, treeCpuSeconds(getpid(), {"camera-client"}), millisecondsSince(start) / 1000);
        figures.cpuPercent = percent.at("all");
        figures.cpuBreakdown = describe(percent);
        const auto threads = cpuPercent(threadsBefore, threadCpuSeconds(), millisecondsSince(start) / 1000);
        figures.ownPercent = threads.at("all");
        figures.ownByThread = describe(threads, 0.5);
        halvio::testing::spinUntil([&] { return !reader->isRunning(); }, 5s);

        // The rate, from the capture loop's own metrics line.
        halvio::testing::spinUntil(
            [&] {
                for (const std::string &line : log.messages())
                    if (std::sscanf(line.c_str(), "Halvio output capture: requested_fps=30 actual_fps=%lf",
                                    &figures.actualFPS)
                        == 1)
                        return true;
                return false;
            },
            15s);

        // Latency: the page blinks; a Tirnelo reader notes each change.
        WebKitWebView *output = app.delegate().outputWindows().outputWebView();
        halvio::testing::evaluateIn(output, "location.search = '?fps=30&mode=blink'; 'ok'");
        halvio::testing::spinUntil([&] { return app.delegate().outputCapture().isRunning(); }, 10s);
        BlinkReader blinks(run);
        halvio::testing::spinFor(20s);
        const std::vector<double> latencies = blinks.latencies();
        figures.latencyMedian = percentile(latencies, 0.5);
        figures.latencyP95 = percentile(latencies, 0.95);
        figures.latencySamples = latencies.size();
    });
    return figures;
}

} // namespace

int main()
{
    std::string unavailable;
    if (!halvio::testing::PrivateSession::start(&unavailable)) {
        std::printf("bench-output: skipped (%s)\n", unavailable.c_str());
        return 0;
    }
    gtk_init(nullptr, nullptr);
    halvio::demo::SiteServer site(HALVIO_DEMO_SITE_DIR);
    if (!site.listen(0))
        return 1;

    benchCaptureCost(site);
    benchFrameChannel();
    const PathFigures path = benchWholePath(site);

    // The reference on the same animated page, then on the blinking one.
    const auto directory = std::filesystem::temp_directory_path() / ("bench-output-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    // wpesrc brings its own WebKit, whose types clash with WebKitGTK's in one process.
    const std::string reference = WPESRC_REFERENCE_PATH;
    auto animated = testsupport::ChildProcess::spawn(
        {reference, site.url("/camera-output.php?fps=30"), "13"}, directory / "wpe-cpu");
    // The demo site is served from this process's main loop, so it keeps running while the reference renders.
    halvio::testing::spinFor(2s);
    const auto before = treeCpuSeconds(animated->pid());
    const auto start = Clock::now();
    halvio::testing::spinFor(10s);
    const auto wpePercent = cpuPercent(before, treeCpuSeconds(animated->pid()), millisecondsSince(start) / 1000);
    const double wpeCpu = wpePercent.count("all") ? wpePercent.at("all") : 0;
    halvio::testing::spinUntil([&] { return !animated->isRunning(); }, 20s);
    auto blinking = testsupport::ChildProcess::spawn(
        {reference, site.url("/camera-output.php?fps=30&mode=blink"), "20"},
        directory / "wpe-latency");
    halvio::testing::spinUntil([&] { return !blinking->isRunning(); }, 30s);
    // What showing the same page costs a bare WebKitGTK program, and reading it for a camera besides.
    const auto bareWebView = [&](bool read) {
        std::vector<std::string> arguments{WEBVIEW_REFERENCE_PATH, site.url("/camera-output.php?fps=30"), "13"};
        if (read)
            arguments.push_back("--read");
        auto reference = testsupport::ChildProcess::spawn(arguments, directory / (read ? "webview-read" : "webview"));
        halvio::testing::spinFor(2s);
        const auto before = treeCpuSeconds(reference->pid());
        const auto start = Clock::now();
        halvio::testing::spinFor(10s);
        auto percent = cpuPercent(before, treeCpuSeconds(reference->pid()), millisecondsSince(start) / 1000);
        halvio::testing::spinUntil([&] { return !reference->isRunning(); }, 20s);
        const std::string out = reference->standardOutput();
        return std::pair{percent, out.substr(0, out.find('\n'))};
    };
    const auto [shown, shownOut] = bareWebView(false);
    const auto [read, readOut] = bareWebView(true);

    const std::string animatedOut = animated->standardOutput();
    const std::string blinkingOut = blinking->standardOutput();
    const bool wpeRan = animatedOut.rfind("wpesrc unavailable", 0) != 0 && !animatedOut.empty();

    std::printf("actual_fps at 30 requested %.1f | target >= 29.5\n", path.actualFPS);
    std::printf("main_loop_ms_per_captured_frame at 1280x720 %.2f (main thread CPU: ticks, painting, completions) | "
                "capture_1280x720_ms "
                "above is the paint alone plus the JPEG the main thread no longer does | target <= 1\n",
                path.mainLoopMillisecondsPerFrame);
    std::printf("page_to_tirnelo_latency_ms median %.1f p95 %.1f (%zu changes) | wpesrc: %s | "
                "target median <= 50, p95 <= 70\n",
                path.latencyMedian, path.latencyP95, path.latencySamples,
                blinkingOut.empty() ? "did not run" : blinkingOut.substr(0, blinkingOut.find('\n')).c_str());
    if (wpeRan)
        std::printf("cpu_percent_whole_path %.0f (%s) | wpesrc %.0f (%s; %s) | target <= %.0f (1.2 x wpesrc), "
                    "the app's own process (bench-output) <= 12\n",
                    path.cpuPercent, path.cpuBreakdown.c_str(), wpeCpu, describe(wpePercent).c_str(),
                    animatedOut.substr(0, animatedOut.find('\n')).c_str(), wpeCpu * 1.2);
    else
        std::printf("cpu_percent_whole_path %.0f | wpesrc: %s\n", path.cpuPercent,
                    animatedOut.empty() ? "did not run" : animatedOut.c_str());
    const auto share = [](const std::map<std::string, double> &percent, const char *process) {
        const auto found = percent.find(process);
        return found == percent.end() ? 0.0 : found->second;
    };
    std::printf("app_own_process_cpu_percent %.0f (by thread: %s) | a bare WebKitGTK window showing the same page: its "
                "own process %.0f (web process %.0f; %s), and reading the view 30 times a second %.0f (%s) | target <= 12\n",
                path.ownPercent, path.ownByThread.c_str(), share(shown, "webview-referen"),
                share(shown, "WebKitWebProces"), shownOut.c_str(), share(read, "webview-referen"),
                readOut.empty() ? "did not finish" : readOut.c_str());
    std::filesystem::remove_all(directory);
    return 0;
}
