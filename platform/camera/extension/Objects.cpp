/*
 * Keeps the tree of provider, devices and streams and passes changes, frames and pulls on to an
 * ExtensionLink while the provider holds one. Ownership runs downwards through shared pointers and
 * back up through weak ones, so a stream climbs to its device and provider on each call to find
 * the link. Adding and removing change the lists under a mutex, copy the link there and call it
 * only after unlocking. startService() installs the link and stopService() takes it out again,
 * with runUntilTerminated() able to hold the calling thread in between.
 */
#include "platform/camera/extension/Device.h"
#include "platform/camera/extension/ExtensionLink.h"
#include "platform/camera/extension/Provider.h"
#include "platform/camera/extension/Stream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>

namespace camera {

namespace {

// Devices and streams draw from this one counter, so a device and a stream created one after the
// other get, say, 1 and 2 rather than each being number 1 of its kind.
std::atomic<uint32_t> nextLocalId{1};

} // namespace

// ---- Stream ----

Stream::Stream(std::string localizedName, std::string streamID, StreamDirection direction, StreamClockType clockType,
               StreamSource& source)
    : localizedName_(std::move(localizedName)), streamID_(std::move(streamID)), direction_(direction),
      clockType_(clockType), source_(source), localID_(nextLocalId.fetch_add(1))
{
}

std::shared_ptr<Stream> Stream::create(std::string localizedName, std::string streamID, StreamDirection direction,
                                       StreamClockType clockType, StreamSource& source)
{
    // The constructor is private, which rules out std::make_shared. Being owned by a shared_ptr
    // from the start is what makes weak_from_this() and shared_from_this() usable.
    return std::shared_ptr<Stream>(
        new Stream(std::move(localizedName), std::move(streamID), direction, clockType, source));
}

std::shared_ptr<ExtensionLink> Stream::link() const
{
    // Null comes back when the stream has no living device, the device no provider, or the
    // provider no link. The local shared pointers keep device and provider alive until the link
    // has been copied.
    auto device = device_.lock();
    auto provider = device ? device->provider() : nullptr;
    return provider ? provider->link() : nullptr;
}

void Stream::send(const media::SampleBuffer& sample, uint32_t discontinuity, uint64_t hostTimeInNanoseconds)
{
    // Sink streams ignore the call; without a link the frame is dropped and the sender gets no
    // sign of it.
    if (direction_ != StreamDirection::source)
        return;
    if (auto link = this->link())
        link->sendFrame(*this, sample, discontinuity, hostTimeInNanoseconds);
}

void Stream::consumeSampleBufferFromClient(const Client& client, ConsumeCompletion completion)
{
    auto link = this->link();
    if (direction_ != StreamDirection::sink || !link) {
        completion(nullptr, 0, 0, false,
                   Error{-1, direction_ != StreamDirection::sink ? "not a sink stream" : "the stream is not published"});
        return;
    }
    // The completion is moved into the link, so from here on only the link can run it.
    link->consume(*this, client, std::move(completion));
}

void Stream::notifyScheduledOutputChanged(const ScheduledOutput& output)
{
    if (auto link = this->link())
        link->scheduledOutputChanged(*this, output);
}

// ---- Device ----

Device::Device(std::string localizedName, std::string deviceID, std::optional<std::string> legacyDeviceID,
               DeviceSource& source)
    : localizedName_(std::move(localizedName)), deviceID_(std::move(deviceID)),
      legacyDeviceID_(std::move(legacyDeviceID)), source_(source), localID_(nextLocalId.fetch_add(1))
{
}

std::shared_ptr<Device> Device::create(std::string localizedName, std::string deviceID,
                                       std::optional<std::string> legacyDeviceID, DeviceSource& source)
{
    return std::shared_ptr<Device>(
        new Device(std::move(localizedName), std::move(deviceID), std::move(legacyDeviceID), source));
}

bool Device::addStream(const std::shared_ptr<Stream>& stream, Error* error)
{
    // Returning false from the helper lets each check reject in a single return statement; callers
    // that don't want the text may pass a null error.
    auto fail = [error](std::string text) {
        if (error)
            *error = Error{-1, std::move(text)};
        return false;
    };
    if (!stream)
        return fail("no stream");
    // The length is counted in bytes, not in visible characters: 256 bytes pass, 257 are refused.
    if (stream->streamID().empty() || stream->streamID().size() > 256)
        return fail("a stream needs an identifier of 1 to 256 characters");
    std::shared_ptr<ExtensionLink> link;
    {
        std::lock_guard lock(mutex_);
        // An expired weak pointer locks to null, so a stream whose former device has been
        // destroyed can be added again.
        if (stream->device_.lock())
            return fail("the stream already belongs to a device");
        for (const auto& existing : streams_) {
            if (existing->streamID() == stream->streamID())
                return fail("the device already has a stream " + stream->streamID());
        }
        // The back reference is weak because streams_ already owns the stream; a shared one would
        // form a cycle that keeps both alive for good.
        stream->device_ = weak_from_this();
        streams_.push_back(stream);
        if (auto provider = provider_.lock())
            link = provider->link();
    }
    // Publishing waits until mutex_ is released, since streams() takes the same non-recursive
    // mutex. Having no link is no failure: the stream stays listed and the call still returns
    // true.
    if (link)
        link->publishStream(*this, stream);
    return true;
}

std::vector<std::shared_ptr<Stream>> Device::streams() const
{
    // Callers get a copy of the list, so they can walk it without the lock while other threads add
    // streams.
    std::lock_guard lock(mutex_);
    return streams_;
}

// ---- Provider ----

Provider::Provider(ProviderSource& source) : source_(source) {}

Provider::~Provider()
{
    // The link calls into this provider; it stops before the provider goes.
    if (link_)
        link_->stop();
}

std::shared_ptr<Provider> Provider::create(ProviderSource& source)
{
    return std::shared_ptr<Provider>(new Provider(source));
}

bool Provider::addDevice(const std::shared_ptr<Device>& device, Error* error)
{
    auto fail = [error](std::string text) {
        if (error)
            *error = Error{-1, std::move(text)};
        return false;
    };
    if (!device)
        return fail("no device");
    if (device->deviceID().empty() || device->deviceID().size() > 256)
        return fail("a device needs an identifier of 1 to 256 characters");
    std::shared_ptr<ExtensionLink> link;
    {
        std::lock_guard lock(mutex_);
        for (const auto& existing : devices_) {
            // Both the same object and a different device with an equal identifier count as
            // duplicates, so identifiers stay unique within the provider.
            if (existing == device || existing->deviceID() == device->deviceID())
                return fail("the provider already has device " + device->deviceID());
        }
        {
            std::lock_guard deviceLock(device->mutex_);
            device->provider_ = weak_from_this();
        }
        devices_.push_back(device);
        link = link_;
    }
    if (link)
        link->publishDevice(device);
    return true;
}

bool Provider::removeDevice(const std::shared_ptr<Device>& device, Error* error)
{
    std::shared_ptr<ExtensionLink> link;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find(devices_.begin(), devices_.end(), device);
        if (found == devices_.end()) {
            if (error)
                *error = Error{-1, "the provider has no such device"};
            return false;
        }
        devices_.erase(found);
        link = link_;
    }
    if (link)
        link->unpublishDevice(*device);
    return true;
}

std::vector<std::shared_ptr<Device>> Provider::devices() const
{
    std::lock_guard lock(mutex_);
    return devices_;
}

std::shared_ptr<ExtensionLink> Provider::link() const
{
    std::lock_guard lock(mutex_);
    return link_;
}

bool Provider::isConnected() const
{
    auto link = this->link();
    return link && link->isConnected();
}

// Calling this again while a link is installed does nothing. After stopService() the slot is
// empty, so a new call builds a fresh link.
void Provider::startService(const std::shared_ptr<Provider>& provider)
{
    std::shared_ptr<ExtensionLink> link;
    {
        std::lock_guard lock(provider->mutex_);
        if (provider->link_)
            return;
        // The link gets a plain reference, not a shared pointer, so it doesn't keep its own
        // provider alive; the destructor has to stop it for that reason.
        provider->link_ = std::make_shared<ExtensionLink>(*provider);
        link = provider->link_;
    }
    link->start();
}

void Provider::stopService(const std::shared_ptr<Provider>& provider)
{
    std::shared_ptr<ExtensionLink> link;
    {
        std::lock_guard lock(provider->mutex_);
        // Moving the pointer out empties link_, so streams find no link from now on and a second
        // stop has nothing to do. The local copy keeps the link alive through stop(), which runs
        // without the mutex that devices() and link() need.
        link = std::move(provider->link_);
    }
    if (link)
        link->stop();
}

namespace {

// Kept at namespace scope because a signal handler receives only the signal number and has no
// other way to reach the pipe.
int terminationPipe[2] = {-1, -1};

void noteTermination(int)
{
    char byte = 1;
    // write() is among the few calls allowed inside a signal handler; locking or allocating here
    // could deadlock the interrupted thread.
    ssize_t written = write(terminationPipe[1], &byte, 1);
    (void)written;
}

} // namespace

int Provider::runUntilTerminated()
{
    // A handler that only writes to a pipe works whichever thread the signal
    // lands on.
    if (pipe2(terminationPipe, O_CLOEXEC) != 0)
        return 1;
    // The pipe exists before either handler is installed, so the handler finds a valid descriptor.
    // Zeroed flags leave SA_RESTART off, so a signal can interrupt the read below.
    struct sigaction action{};
    action.sa_handler = noteTermination;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    char byte;
    // If SIGTERM lands on this thread, the handler writes its byte, read() returns -1 with EINTR,
    // and the next round picks up that byte and ends the loop.
    while (read(terminationPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    return 0;
}

} // namespace camera
