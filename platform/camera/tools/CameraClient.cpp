// camera-client: look at and talk to the cameras of the camera service.
#include "platform/camera/client/BufferQueue.h"
#include "platform/camera/client/HardwareConnection.h"
#include "platform/camera/client/HardwareObjects.h"
#include "platform/camera/tools/PngFiles.h"
#include "platform/image/JpegDecoder.h"
#include "platform/media/FourCC.h"
#include "platform/media/PixelBufferPool.h"

#include <libyuv/convert_argb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

using namespace camera;
using namespace camera::hardware;

namespace {

// Goes to stdout for --help and to stderr, with exit status 2, when the command line is wrong.
const char* kUsage =
    "Usage: camera-client list\n"
    "       camera-client get DEVICE SELECTOR [--stream N] [--scope SCOPE] [--element N]\n"
    "       camera-client set DEVICE SELECTOR VALUE [--stream N] [--scope SCOPE] [--element N]\n"
    "       camera-client record DEVICE --frames N --out DIR [--raw] [--stream N] [--timeout S]\n"
    "       camera-client stats DEVICE --seconds S [--stream N]\n"
    "       camera-client feed DEVICE FILE... [--stream N] [--fps F] [--repeat N]\n"
    "DEVICE is a device name or UID (letter case ignored). SELECTOR is a four-character code such\n"
    "as lnam, uid  or xfrm. Streams count from 0; without --stream, record and stats read the first\n"
    "source stream and feed writes the first sink stream.\n";

// One set of options serves all verbs, and parsing does not check that an option belongs to the
// verb. A frames or seconds value of 0 means "not given"; record and stats refuse to run then.
struct Options {
    // The verb comes first, then the device, then the selector and value or, for feed, the picture
    // files.
    std::vector<std::string> positional;
    // Unset is not the same as 0. Unset lets chooseStream pick by direction and makes get and set
    // address the device itself, while 0 names the first stream.
    std::optional<int> stream;
    std::string scope = "glob";
    uint32_t element = 0;
    int frames = 0;
    double seconds = 0;
    double fps = 30;
    int repeat = 1;
    double timeout = 10;
    std::string out;
    bool raw = false;
    bool help = false;
};

// Accepts the text only if strtod consumes it to the end: "2.5" passes, "12x" stops at the x and
// fails. Empty text needs its own test, because strtod then also ends on the terminating zero. The
// value is written even when the result is false.
bool parseNumber(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && !text.empty();
}

// Walks the arguments once. Options may stand before, between or after the positional words, and
// when one is repeated the later value replaces the earlier. An empty result means the command
// line was refused.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error)
{
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Reads the argument after the option and steps over it, so that the loop does not take it
        // for a positional word. On failure the index stays put. The message can still name the
        // option because arg refers to the option itself, not to its value.
        auto value = [&](double& out) {
            if (i + 1 >= args.size() || !parseNumber(args[i + 1], out)) {
                error = arg + " needs a number";
                return false;
            }
            ++i;
            return true;
        };
        double number = 0;
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--raw") {
            options.raw = true;
        } else if (arg == "--stream") {
            if (!value(number) || number < 0)
                return std::nullopt;
            options.stream = static_cast<int>(number);
        } else if (arg == "--element") {
            if (!value(number) || number < 0)
                return std::nullopt;
            options.element = static_cast<uint32_t>(number);
        } else if (arg == "--frames") {
            if (!value(number) || number < 1)
                return std::nullopt;
            options.frames = static_cast<int>(number);
        } else if (arg == "--seconds") {
            // Written straight into the options, since a fraction of a second is allowed; the
            // whole-number options go through a temporary and a cast.
            if (!value(options.seconds) || options.seconds <= 0)
                return std::nullopt;
        } else if (arg == "--fps") {
            if (!value(options.fps) || options.fps <= 0 || options.fps > 1000)
                return std::nullopt;
        } else if (arg == "--repeat") {
            if (!value(number) || number < 1)
                return std::nullopt;
            options.repeat = static_cast<int>(number);
        } else if (arg == "--timeout") {
            if (!value(options.timeout) || options.timeout <= 0)
                return std::nullopt;
        } else if (arg == "--out" || arg == "--scope") {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return std::nullopt;
            }
            (arg == "--out" ? options.out : options.scope) = args[++i];
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            error = "unknown option " + arg;
            return std::nullopt;
        } else {
            // Apart from -h, a single dash does not start an option, so a negative VALUE such as
            // -5 arrives here and set can use it.
            options.positional.push_back(arg);
        }
    }
    return options;
}

// Returns the exit status 1 so that callers can write "return fail(...)". Status 2 is kept for
// wrong command lines.
int fail(const std::string& message)
{
    std::fprintf(stderr, "camera-client: %s\n", message.c_str());
    return 1;
}

// Reports a failed call with the status as text and as its four-character code.
int failStatus(const std::string& what, Status status)
{
    // notRunning alone would not say why the service cannot be reached, so the shared connection's
    // own explanation is shown instead.
    if (status == Status::notRunning)
        return fail(what + ": " + HardwareConnection::shared()->connectionFailure());
    return fail(what + ": " + statusText(status) + " (" + media::fourCCString(static_cast<uint32_t>(status)) + ")");
}

// The status is what tells a service without devices from a query that failed, so callers check it
// before they use the list.
std::vector<ObjectID> devices(Status& status)
{
    std::vector<ObjectID> list;
    status = getObjectList(kSystemObject, {kPropertyDevices}, list);
    return list;
}

// Matches the wanted text against each device's name and UID, ignoring letter case. If several
// devices match, the first in the service's order is taken; the UID is the way to tell devices of
// the same name apart.
std::optional<ObjectID> findDevice(const std::string& wanted, std::string& error)
{
    Status status;
    auto list = devices(status);
    if (status != Status::noError) {
        error = "cannot list devices: "
            + (status == Status::notRunning ? HardwareConnection::shared()->connectionFailure()
                                            : std::string(statusText(status)));
        return std::nullopt;
    }
    for (ObjectID device : list) {
        // The results of these two reads are not checked, so a device whose name cannot be read
        // can still be found by its UID.
        std::string name, uid;
        getText(device, {kPropertyName}, name);
        getText(device, {kPropertyUID}, uid);
        if (strcasecmp(name.c_str(), wanted.c_str()) == 0 || strcasecmp(uid.c_str(), wanted.c_str()) == 0)
            return device;
    }
    error = "no device named " + wanted;
    return std::nullopt;
}

// 1 means a sink and 0 a source. The variable starts at 0, so a failed read that writes nothing
// counts as a source.
uint32_t streamDirection(ObjectID stream)
{
    uint32_t direction = 0, used = 0;
    objectGetPropertyData(stream, {kPropertyDirection}, sizeof direction, used, &direction);
    return direction;
}

// The stream chosen with --stream, or the first one of the wanted direction.
std::optional<ObjectID> chooseStream(ObjectID device, const Options& options, std::optional<uint32_t> direction,
                                     std::string& error)
{
    std::vector<ObjectID> streams;
    Status status = getObjectList(device, {kPropertyStreams}, streams);
    if (status != Status::noError) {
        error = std::string("cannot list streams: ") + statusText(status);
        return std::nullopt;
    }
    // An explicit index wins over the wanted direction, which is not checked here. Reader::open
    // and feed therefore test the queue's isSink themselves before they start the stream.
    if (options.stream) {
        // With two streams, 0 and 1 are valid and 2 is refused. Negative numbers were already
        // refused by parseOptions, which the cast to size_t below relies on.
        if (*options.stream >= static_cast<int>(streams.size())) {
            error = "the device has " + std::to_string(streams.size()) + " streams";
            return std::nullopt;
        }
        return streams[static_cast<size_t>(*options.stream)];
    }
    // Without a wanted direction the first stream is taken, whatever its kind.
    for (ObjectID stream : streams) {
        if (!direction || streamDirection(stream) == *direction)
            return stream;
    }
    error = "the device has no such stream";
    return std::nullopt;
}

// Describes a format by its highest frame rate, the inverse of the shortest frame duration. A
// duration of 1001/30000 s gives 29.97, which three significant digits print as "30"; an invalid
// or zero duration prints 0 instead of dividing by zero.
std::string formatText(const FormatDescriptionRecord& format)
{
    auto duration = toTime(format.minFrameDuration);
    char text[96];
    double fps = duration.valid && duration.value > 0 ? 1.0 / duration.seconds() : 0;
    std::snprintf(text, sizeof text, "%s %dx%d %.3g fps", media::fourCCString(format.pixelFormat).c_str(),
                  format.width, format.height, fps);
    return text;
}

// Prints each device with its streams and their formats. Only a failure to list the devices ends
// the command; trouble with a single stream does not stop the rest from being shown.
int list()
{
    Status status;
    auto list = devices(status);
    if (status != Status::noError)
        return failStatus("cannot list devices", status);
    for (ObjectID device : list) {
        std::string name, uid;
        getText(device, {kPropertyName}, name);
        getText(device, {kPropertyUID}, uid);
        std::printf("device %u \"%s\" uid %s\n", device, name.c_str(), uid.c_str());
        std::vector<ObjectID> streams;
        getObjectList(device, {kPropertyStreams}, streams);
        // This index is the number --stream takes, as chooseStream reads the same list. The number
        // in parentheses is the object ID, which --stream does not accept.
        for (size_t index = 0; index < streams.size(); ++index) {
            std::string streamName, streamUid;
            getText(streams[index], {kPropertyName}, streamName);
            getText(streams[index], {kPropertyUID}, streamUid);
            std::printf("  stream %zu (%u) \"%s\" %s uid %s\n", index, streams[index], streamName.c_str(),
                        streamDirection(streams[index]) == 1 ? "sink" : "source", streamUid.c_str());
            uint32_t size = 0, used = 0;
            // A stream whose formats cannot be sized keeps its line above and simply has no format
            // lines.
            if (objectGetPropertyDataSize(streams[index], {kPropertyFormats}, size) != Status::noError)
                continue;
            // The size is in bytes. Division drops an incomplete record at the end, and the byte
            // count passed below is worked out again from the vector, so the read cannot run past
            // it.
            std::vector<FormatDescriptionRecord> formats(size / sizeof(FormatDescriptionRecord));
            objectGetPropertyData(streams[index], {kPropertyFormats},
                                  static_cast<uint32_t>(formats.size() * sizeof(FormatDescriptionRecord)), used,
                                  formats.data());
            for (size_t f = 0; f < formats.size(); ++f)
                std::printf("    format %zu: %s\n", f, formatText(formats[f]).c_str());
        }
    }
    return 0;
}

// Turns the command line into an object and a property address for get and set. It reads
// positional words 1 and 2 unchecked; main guarantees them by requiring three words for get and
// four for set.
std::optional<std::pair<ObjectID, PropertyAddress>> target(const Options& options, std::string& error)
{
    auto device = findDevice(options.positional[1], error);
    if (!device)
        return std::nullopt;
    ObjectID object = *device;
    // With --stream the property is looked up on that stream, of either direction; otherwise on
    // the device.
    if (options.stream) {
        auto stream = chooseStream(*device, options, std::nullopt, error);
        if (!stream)
            return std::nullopt;
        object = *stream;
    }
    uint32_t selector = 0, scope = 0;
    std::string selectorText = options.positional[2];
    // Resizing only pads. A longer selector keeps its length and is left for parseFourCC to judge.
    // The scope is not padded and has to be given in full.
    selectorText.resize(std::max<size_t>(selectorText.size(), 4), ' '); // "uid" means 'uid '
    if (!media::parseFourCC(selectorText, selector) || !media::parseFourCC(options.scope, scope)) {
        error = "selectors and scopes are four characters";
        return std::nullopt;
    }
    return std::make_pair(object, PropertyAddress{selector, scope, options.element});
}

// Asks for the size, reads that many bytes, then picks a way of printing them. The selector
// decides where the type is known; otherwise the size does, with hexadecimal as the last resort.
int get(const Options& options)
{
    std::string error;
    auto address = target(options, error);
    if (!address)
        return fail(error);
    auto [object, where] = *address;
    uint32_t size = 0;
    Status status = objectGetPropertyDataSize(object, where, size);
    if (status != Status::noError)
        return failStatus("cannot read " + options.positional[2], status);
    std::vector<uint8_t> data(size);
    uint32_t used = 0;
    status = objectGetPropertyData(object, where, size, used, data.data());
    if (status != Status::noError)
        return failStatus("cannot read " + options.positional[2], status);
    // The read reports how much it filled in, which may be less than the size asked for a moment
    // earlier. Without this cut the unused zero bytes would be printed and the size tests below
    // would go wrong.
    data.resize(used);
    uint32_t selector = where.selector;
    // Text is recognised by selector before any test of size. A name of exactly four letters would
    // otherwise be printed as an integer.
    if (selector == kPropertyName || selector == kPropertyUID || selector == kPropertyManufacturer
        || selector == kPropertyModel) {
        std::printf("%s\n", std::string(data.begin(), data.end()).c_str());
    } else if (selector == kPropertyDevices || selector == kPropertyStreams) {
        // Object IDs are packed four bytes each, so eight bytes print two numbers with a space
        // between them. The loop condition leaves out an incomplete ID at the end.
        for (size_t i = 0; i + 4 <= data.size(); i += 4) {
            uint32_t id;
            std::memcpy(&id, data.data() + i, 4);
            std::printf("%s%u", i ? " " : "", id);
        }
        std::printf("\n");
    } else if (selector == kPropertyTransportType && data.size() == 4) {
        uint32_t code;
        std::memcpy(&code, data.data(), 4);
        std::printf("%s\n", media::fourCCString(code).c_str());
    } else if (data.size() == 4) {
        // Other four-byte values are shown as signed, so the bytes of -2 print as -2 and not as
        // 4294967294. Copying avoids reading the byte vector through a pointer of another type.
        int32_t value;
        std::memcpy(&value, data.data(), 4);
        std::printf("%d\n", value);
    } else if (data.size() == sizeof(TimeRecord) && selector == kPropertyFrameDuration) {
        // Kept as a fraction, for example 1001/30000, because a decimal number would lose the
        // exact duration.
        TimeRecord record;
        std::memcpy(&record, data.data(), sizeof record);
        std::printf("%lld/%d\n", static_cast<long long>(record.value), record.timescale);
    } else {
        // Two digits per byte, without separators: the bytes 1 and 255 print as 01ff. An empty
        // value prints an empty line.
        for (uint8_t byte : data)
            std::printf("%02x", byte);
        std::printf("\n");
    }
    return 0;
}

// Writes a 32-bit integer, the only kind of value this command can send; a property that holds
// text or a time cannot be set with it.
int set(const Options& options)
{
    std::string error;
    auto address = target(options, error);
    if (!address)
        return fail(error);
    double number = 0;
    // The comparison with the cast value refuses fractions: 1.5 becomes 1 and differs, while 7.0
    // passes as 7.
    if (!parseNumber(options.positional[3], number) || number != static_cast<int32_t>(number))
        return fail("VALUE must be a 32-bit integer");
    Status status = setInt32(address->first, address->second, static_cast<int32_t>(number));
    if (status != Status::noError)
        return failStatus("cannot set " + options.positional[2], status);
    return 0;
}

// Readers share this: start the stream, take frames, stop the stream.
class Reader {
public:
    // Starting the stream is the last step that can fail, so a Reader exists only for a stream
    // that was started, and its destructor has exactly one start to undo.
    static std::optional<Reader> open(const Options& options, std::string& error)
    {
        auto device = findDevice(options.positional[1], error);
        if (!device)
            return std::nullopt;
        auto stream = chooseStream(*device, options, 0u, error);
        if (!stream)
            return std::nullopt;
        std::shared_ptr<BufferQueue> queue;
        Status status = streamCopyBufferQueue(*stream, {}, queue);
        // The status is tested first because the queue may be null after a failed copy. A sink is
        // refused here since --stream can name one.
        if (status == Status::noError && queue->isSink())
            status = Status::illegalOperation;
        if (status == Status::noError)
            status = deviceStartStream(*device, *stream);
        if (status != Status::noError) {
            error = std::string("cannot read the stream: ") + statusText(status);
            return std::nullopt;
        }
        // The temporary is moved into the optional and destroyed at once. That is harmless only
        // because the move empties its queue_, which its destructor tests.
        return Reader(*device, *stream, queue);
    }
    ~Reader()
    {
        // An empty queue_ marks an object that was moved from. Without this test the moved-from
        // Reader would stop the stream its successor is still reading.
        if (queue_)
            deviceStopStream(device_, stream_);
    }
    // Moving the shared pointer leaves the other one null, which hands over the duty to stop the
    // stream. Plain copies of the two IDs are enough.
    Reader(Reader&& other) noexcept : device_(other.device_), stream_(other.stream_), queue_(std::move(other.queue_)) {}

    // May return nothing when no frame arrives within the wait, so callers loop and watch their
    // own deadline.
    std::optional<QueuedFrame> next(std::chrono::milliseconds wait) { return queue_->dequeue(wait); }
    uint64_t dropped() const { return queue_->droppedFrames(); }

private:
    Reader(ObjectID device, ObjectID stream, std::shared_ptr<BufferQueue> queue)
        : device_(device), stream_(stream), queue_(std::move(queue))
    {
    }

    ObjectID device_;
    ObjectID stream_;
    std::shared_ptr<BufferQueue> queue_;
};

// Writes one frame as a PNG file, or with raw as its bare pixel rows. Both branches record their
// result in ok and go on to the single unlock at the end, so a failed write does not leave the
// buffer locked. The sample must carry an image buffer, as the pointer is not tested.
bool saveFrame(const QueuedFrame& frame, const std::string& directory, int index, bool raw, std::string& error)
{
    auto& buffer = *frame.sample->imageBuffer();
    char name[64];
    buffer.lock(media::LockFlags::readOnly);
    bool ok = true;
    if (raw) {
        // Any format other than BGRA is treated as NV12, here and in the PNG branch.
        std::snprintf(name, sizeof name, "frame-%04d.%s", index,
                      buffer.pixelFormat() == media::kPixelFormatBGRA ? "bgra" : "nv12");
        std::ofstream file(directory + "/" + name, std::ios::binary);
        for (size_t plane = 0; plane < buffer.planeCount(); ++plane) {
            // The number of bytes with picture content in a row. BGRA has four per pixel. NV12 has
            // one per pixel in plane 0 and a two-byte colour pair per half-width position in plane
            // 1, so at 640x480 both planes have 640 bytes a row and the file has 640 * 480 + 640 *
            // 240 = 460800.
            size_t rowBytes = buffer.pixelFormat() == media::kPixelFormatBGRA ? size_t{buffer.width()} * 4
                                                                               : size_t{buffer.widthOfPlane(plane)}
                    * (plane == 0 ? 1 : 2);
            // Goes row by row because the buffer's rows may be padded. The file gets no padding,
            // so a reader of it needs just the format and the picture size.
            for (uint32_t row = 0; row < buffer.heightOfPlane(plane); ++row)
                file.write(reinterpret_cast<const char*>(buffer.baseAddressOfPlane(plane)
                                                         + size_t{row} * buffer.bytesPerRowOfPlane(plane)),
                           static_cast<std::streamsize>(rowBytes));
        }
        // A failed open or write leaves the stream in a failed state, so one test after the loops
        // covers them all.
        ok = static_cast<bool>(file);
        if (!ok)
            error = std::string("cannot write ") + name;
    } else {
        std::snprintf(name, sizeof name, "frame-%04d.png", index);
        std::string path = directory + "/" + name;
        if (buffer.pixelFormat() == media::kPixelFormatBGRA) {
            ok = tools::writePng(path, buffer.baseAddress(), buffer.width(), buffer.height(), buffer.bytesPerRow(),
                                 error);
        } else {
            // libyuv's "ARGB" is B, G, R, A in memory.
            std::vector<uint8_t> bgra(size_t{buffer.width()} * buffer.height() * 4);
            libyuv::NV12ToARGB(buffer.baseAddressOfPlane(0), static_cast<int>(buffer.bytesPerRowOfPlane(0)),
                               buffer.baseAddressOfPlane(1), static_cast<int>(buffer.bytesPerRowOfPlane(1)),
                               bgra.data(), static_cast<int>(buffer.width() * 4), static_cast<int>(buffer.width()),
                               static_cast<int>(buffer.height()));
            ok = tools::writePng(path, bgra.data(), buffer.width(), buffer.height(), size_t{buffer.width()} * 4, error);
        }
    }
    buffer.unlock(media::LockFlags::readOnly);
    return ok;
}

// Saves the requested number of frames, numbered from 0. Every return after the reader is open
// stops the stream through the Reader's destructor.
int record(const Options& options)
{
    if (options.frames < 1 || options.out.empty())
        return fail("record needs --frames N and --out DIR");
    std::error_code failure;
    // With the error code argument this does not throw, and the code is not looked at: a directory
    // that cannot be used shows up when the first frame is saved.
    std::filesystem::create_directories(options.out, failure);
    std::string error;
    auto reader = Reader::open(options, error);
    if (!reader)
        return fail(error);
    // One deadline for the whole recording, not one per frame. It starts after the stream was
    // opened, so connecting does not use it up.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeout);
    // The index advances only after a frame is saved, which keeps the file numbers without gaps.
    // Waits are short so that the deadline is looked at about every 100 ms when no frames come.
    for (int index = 0; index < options.frames;) {
        if (std::chrono::steady_clock::now() >= deadline)
            return fail("only " + std::to_string(index) + " of " + std::to_string(options.frames) + " frames arrived");
        auto frame = reader->next(std::chrono::milliseconds(100));
        if (!frame)
            continue;
        if (!saveFrame(*frame, options.out, index, options.raw, error))
            return fail(error);
        ++index;
    }
    std::printf("recorded %d frames in %s\n", options.frames, options.out.c_str());
    return 0;
}

// Reads frames for the given time without saving them, then prints rate, delay and drops.
// ServiceConnectionsTest parses the "fps" line, so the wording of the output matters to more than
// people.
int stats(const Options& options)
{
    if (options.seconds <= 0)
        return fail("stats needs --seconds S");
    std::string error;
    auto reader = Reader::open(options, error);
    if (!reader)
        return fail(error);
    std::vector<double> latencies;
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::duration<double>(options.seconds);
    std::optional<std::chrono::steady_clock::time_point> first;
    std::chrono::steady_clock::time_point last;
    while (std::chrono::steady_clock::now() < end) {
        auto frame = reader->next(std::chrono::milliseconds(50));
        if (!frame)
            continue;
        last = std::chrono::steady_clock::now();
        if (!first)
            first = last;
        // The delay runs from the frame's host time to its arrival, from nanoseconds to
        // milliseconds. A frame stamped later than it arrived is left out, since the difference
        // would be negative.
        if (frame->receivedHostTimeNs >= frame->hostTimeNs)
            latencies.push_back(static_cast<double>(frame->receivedHostTimeNs - frame->hostTimeNs) / 1e6);
    }
    if (latencies.empty())
        return fail("no frames arrived");
    std::sort(latencies.begin(), latencies.end());
    // The rate counts the gaps between frames, not the frames: 61 frames whose first and last are
    // 2 s apart have 60 gaps and give 30 fps. A single frame has no gap, so the requested time is
    // used instead.
    double span = latencies.size() > 1 ? std::chrono::duration<double>(last - *first).count() : options.seconds;
    double fps = latencies.size() > 1 ? static_cast<double>(latencies.size() - 1) / span : latencies.size() / span;
    // Picks an existing sample and rounds the position down: of 10 sorted samples, 0.5 gives index
    // 4 and 0.95 gives 8 (from 8.55). It needs the sort above and at least one sample, which the
    // early return ensures.
    auto at = [&](double q) { return latencies[static_cast<size_t>(q * static_cast<double>(latencies.size() - 1))]; };
    std::printf("frames %zu\nfps %.2f\nlatency_ms median %.3f p95 %.3f max %.3f\ndropped %llu\n", latencies.size(), fps,
                at(0.5), at(0.95), latencies.back(), static_cast<unsigned long long>(reader->dropped()));
    return 0;
}

// Goes by the file's content and not its extension: data with the PNG mark is read as PNG, and
// everything else is tried as JPEG.
std::optional<tools::BgraPicture> loadPicture(const std::string& path, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The size test comes first so that the comparison does not read past the end of a very short
    // file.
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG", 4) == 0)
        return tools::readPng(path, error);
    platform::JpegDecoder decoder;
    auto decoded = decoder.decode(bytes);
    if (!decoded) {
        error = path + ": " + decoded.error();
        return std::nullopt;
    }
    tools::BgraPicture picture;
    picture.width = static_cast<uint32_t>(decoded->width());
    picture.height = static_cast<uint32_t>(decoded->height());
    picture.pixels.assign(decoded->data(), decoded->data() + decoded->byteCount());
    return picture;
}

// Sends the pictures in turn, at a steady pace, into a sink stream. All files are decoded before
// the device is looked up, so an unreadable picture ends the command before any stream is started
// and decoding does not disturb the pace.
int feed(const Options& options)
{
    if (options.positional.size() < 3)
        return fail("feed needs DEVICE and at least one FILE");
    std::vector<tools::BgraPicture> pictures;
    std::string error;
    for (size_t i = 2; i < options.positional.size(); ++i) {
        auto picture = loadPicture(options.positional[i], error);
        if (!picture)
            return fail(error);
        pictures.push_back(std::move(*picture));
    }
    auto device = findDevice(options.positional[1], error);
    if (!device)
        return fail(error);
    auto stream = chooseStream(*device, options, 1u, error);
    if (!stream)
        return fail(error);
    std::shared_ptr<BufferQueue> queue;
    Status status = streamCopyBufferQueue(*stream, {}, queue);
    // The opposite of the test in Reader::open: --stream may have named a source, which cannot be
    // fed.
    if (status == Status::noError && !queue->isSink())
        status = Status::illegalOperation;
    if (status == Status::noError)
        status = deviceStartStream(*device, *stream);
    if (status != Status::noError)
        return failStatus("cannot feed the stream", status);

    // One pool per distinct picture size, kept for all rounds: two pictures of 640x480 and one of
    // 1280x720 need two pools, however often they are repeated.
    std::vector<std::unique_ptr<media::PixelBufferPool>> pools;
    int sent = 0, dropped = 0;
    auto interval = std::chrono::duration<double>(1.0 / options.fps);
    auto next = std::chrono::steady_clock::now();
    for (int round = 0; round < options.repeat; ++round) {
        for (const auto& picture : pictures) {
            auto pool = std::find_if(pools.begin(), pools.end(), [&](const auto& candidate) {
                return candidate->width() == picture.width && candidate->height() == picture.height;
            });
            if (pool == pools.end()) {
                pools.push_back(media::PixelBufferPool::create(media::kPixelFormatBGRA, picture.width, picture.height));
                if (!pools.back())
                    return fail("unsupported picture size");
                // Adding to the vector may have moved its elements, so the old iterator is no
                // longer valid and is taken anew from the end.
                pool = pools.end() - 1;
            }
            auto buffer = (*pool)->createPixelBuffer().buffer;
            if (!buffer)
                return fail("out of memory");
            buffer->lock(media::LockFlags::readWrite);
            // The picture's rows are packed at width * 4 bytes, while the buffer's may be longer,
            // so one copy of the whole block would shift the rows.
            for (uint32_t row = 0; row < picture.height; ++row)
                std::memcpy(buffer->baseAddress() + size_t{row} * buffer->bytesPerRow(),
                            picture.pixels.data() + size_t{row} * picture.width * 4, size_t{picture.width} * 4);
            buffer->unlock(media::LockFlags::readWrite);
            // The duration is 1000 over fps * 1000, which keeps fractional rates: 30 fps gives
            // 1000/30000 and 12.5 fps gives 1000/12500.
            auto sample = media::SampleBuffer::create(
                buffer, media::VideoFormatDescription::forImageBuffer(*buffer),
                {media::Time::make(1000, static_cast<int32_t>(options.fps * 1000)), media::hostTimeNow(),
                 media::Time::invalid()});
            // A full queue drops the frame at once, as a producer should.
            if (queue->enqueue(sample.sample))
                ++sent;
            else
                ++dropped;
            // Each send time is counted from the previous planned one, not from now, so small
            // delays do not add up. After a long delay the sleeps return at once until the
            // schedule is caught up.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval);
            std::this_thread::sleep_until(next);
        }
    }
    // Give the last frame a moment to be taken before stopping.
    for (int i = 0; i < 20 && queue->count() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait above lasts at most 20 * 10 ms, so a sink that nobody empties cannot hold up the
    // stop.
    deviceStopStream(*device, *stream);
    std::printf("sent %d dropped %d\n", sent, dropped);
    return 0;
}

} // namespace

// Parses the command line and hands over to one verb. The exit status is 0 for success, 1 when a
// command failed and 2 when the command line was wrong.
int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto options = parseOptions(args, error);
    if (!options) {
        std::fprintf(stderr, "camera-client: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    // Asking for help is a success and prints to stdout; giving no verb is a mistake and prints
    // the same text to stderr.
    if (options->help || options->positional.empty()) {
        std::fputs(kUsage, options->help ? stdout : stderr);
        return options->help ? 0 : 2;
    }
    const std::string& verb = options->positional[0];
    // The count includes the verb, so "get DEVICE SELECTOR" is 3. Missing or surplus words match
    // no line below and end at the usage text; the commands rely on this when they index the
    // positional words.
    size_t count = options->positional.size();
    if (verb == "list" && count == 1)
        return list();
    if (verb == "get" && count == 3)
        return get(*options);
    if (verb == "set" && count == 4)
        return set(*options);
    if (verb == "record" && count == 2)
        return record(*options);
    if (verb == "stats" && count == 2)
        return stats(*options);
    if (verb == "feed" && count >= 3)
        return feed(*options);
    std::fputs(kUsage, stderr);
    return 2;
}
