// frame-feeder: submits JPEG files at a steady rate through the desktop app's frame router, so that
// Halvio Camera and Tirnelo show them without the desktop app.
#include "FeederOptions.h"

#include "halvio/frames/HalvioCameraFrameRouter.h"
#include "halvio/frames/TirneloFrameSink.h"

#include <platform/image/JpegDecoder.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Far above any frame a page sends; keeps a mistaken argument from filling memory.
constexpr std::uintmax_t kMaximumFileSize = 64 << 20;

// Written by the signal handler and polled by the feeding loop; volatile sig_atomic_t is a type
// that a handler may portably write.
volatile std::sig_atomic_t stopRequested = 0;

extern "C" void requestStop(int)
{
    stopRequested = 1;
}

// One input file, kept encoded, with the dimensions from its header as the default declared size.
struct Picture {
    halvio::JpegBytes jpeg;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Checks the size on disk before reading, so an oversized file never enters memory. On failure
// returns nothing and puts the path and reason in `error`.
std::optional<Picture> loadPicture(const std::string &path, std::string &error)
{
    std::error_code code;
    const std::uintmax_t size = std::filesystem::file_size(path, code);
    if (code) {
        error = path + ": " + code.message();
        return std::nullopt;
    }
    if (size == 0 || size > kMaximumFileSize) {
        error = path + ": not a JPEG file of a usable size";
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that cannot be opened leaves the stream failed without reaching its end, and is
    // reported here.
    if (!file && !file.eof()) {
        error = path + ": could not be read";
        return std::nullopt;
    }
    // Only the header is read here: it yields the dimensions and turns away files the decoder does
    // not recognise.
    platform::JpegDecoder decoder;
    auto header = decoder.readHeader(bytes);
    if (!header) {
        error = path + ": " + header.error();
        return std::nullopt;
    }
    return Picture { halvio::makeJpegBytes(std::move(bytes)), header->width, header->height };
}

} // namespace

int main(int argc, char **argv)
{
    std::string error;
    const std::optional<halvio::FeederOptions> options =
        halvio::parseFeederOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    // Exit status 2 means a bad command line, 1 a picture that could not be loaded.
    if (!options) {
        std::cerr << "frame-feeder: " << error << "\n" << halvio::kFeederUsage;
        return 2;
    }
    if (options->help) {
        std::cout << halvio::kFeederUsage;
        return 0;
    }

    // All pictures are loaded before the first submission, so one bad file stops the run before it
    // starts and disk reads cannot disturb the pace.
    std::vector<Picture> pictures;
    for (const std::string &path : options->files) {
        std::optional<Picture> picture = loadPicture(path, error);
        if (!picture) {
            std::cerr << "frame-feeder: " << error << "\n";
            return 1;
        }
        pictures.push_back(std::move(*picture));
    }

    // From here on an interrupt ends the loop instead of the process, so the flushes and the final
    // report still happen.
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    auto sink = halvio::TirneloFrameSink::create();
    auto router = halvio::HalvioCameraFrameRouter::create(sink);

    // The parser keeps fps between 1 and 1000, so the period lies between one second and one
    // millisecond.
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options->fps));
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options->seconds));
    std::uint64_t submitted = 0;
    // Due times advance from the start by whole periods, not from the current time, so time spent
    // submitting does not add up as drift. At 2 fps for 1 second, frames are due at 0 and 0.5 s;
    // 1.0 s is no longer before the end.
    for (auto next = start; next < end && !stopRequested; next += period) {
        // Cycles through the files: with three pictures, submissions 0, 1, 2, 3 use pictures 0, 1,
        // 2, 0. The list is not empty, since the parser demands a file unless help was asked for.
        const Picture &picture = pictures[submitted % pictures.size()];
        router->submit(picture.jpeg, options->width.value_or(picture.width), options->height.value_or(picture.height),
                       options->fps);
        ++submitted;
        // Returns at once when the due time has passed, so a late loop catches up. The stop flag
        // is looked at again only after this wait.
        std::this_thread::sleep_until(next + period);
    }
    // Taken before the flushes, so the reported time covers the feeding alone.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // The router was created with the sink, so it is flushed first; the statistics are read after
    // both.
    router->flush();
    sink->flush();

    const halvio::TirneloFrameSink::Statistics statistics = sink->statistics();
    std::printf("frame-feeder: submitted %llu frames in %.1f s\n", static_cast<unsigned long long>(submitted), elapsed);
    if (router->appGroupFrameURL())
        std::printf("Halvio Camera: frame file %s\n", router->appGroupFrameURL()->c_str());
    else
        std::printf("Halvio Camera: no App Group container; the frame file was not written\n");
    std::printf("Tirnelo: %llu sent, %llu dropped, %llu conversion failures, %llu connection attempts\n",
                static_cast<unsigned long long>(statistics.framesSent),
                static_cast<unsigned long long>(statistics.framesDropped),
                static_cast<unsigned long long>(statistics.conversionFailures),
                static_cast<unsigned long long>(statistics.connectionAttempts));
    return 0;
}
