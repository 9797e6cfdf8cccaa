/*
 * Sets up the camera device with its two streams, answers its property calls and takes in changes
 * of format, transform and producer. create() makes the object and then has buildDevice() fill it;
 * after that, calls from outside reach the frame state as tasks on the timer queue. Calls that
 * need an answer wait with sync(), while plain updates go through async() with a weak reference,
 * so a waiting task does not keep the object alive. The frame clock reads the values written here
 * on its next tick.
 */
#include "TirneloExtension/ExtensionProvider/ExtensionDeviceSource.h"

#include <limits>
#include <string>

#include "TirneloExtension/ExtensionProvider/ExtensionLog.h"
#include "FormatCatalog.h"
#include "TirneloExtension/ExtensionProvider/SinkStreamSource.h"
#include "TirneloExtension/ExtensionProvider/SourceStreamSource.h"
#include "TirneloIdentity.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/settings/BuildSettings.h"

namespace tirnelo {

namespace {

constexpr std::string_view kSourceStreamName = "Tirnelo.Video";
constexpr std::string_view kSourceStreamID = "3D2C1B0A-9E8F-4A6B-8C7D-1E2F3A4B5C6D";
constexpr std::string_view kSinkStreamName = "Tirnelo.Input";
constexpr std::string_view kSinkStreamID = "6F5E4D3C-2B1A-4E9D-8C7B-6A5F4E3D2C1B";
constexpr std::string_view kDeviceModel = "Tirnelo";
// Standby buffers still held by readers beyond this make a tick send nothing.
constexpr uint32_t kStandbyAllocationThreshold = 5;

} // namespace

const camera::PropertyKey &ExtensionDeviceSource::transformPropertyKey()
{
    // Built once, on first use, and kept until the process ends, so the returned reference stays
    // valid.
    static const camera::PropertyKey key = camera::customPropertyKey(media::fourCC("xfrm"), media::fourCC("glob"), 0);
    return key;
}

std::shared_ptr<ExtensionDeviceSource> ExtensionDeviceSource::of(const camera::Device &device)
{
    // The pointer form of the cast gives null for a device built on another source, where a
    // reference cast would throw. shared_from_this() needs a shared owner, which create()
    // provides.
    auto *source = dynamic_cast<ExtensionDeviceSource *>(&device.source());
    return source ? source->shared_from_this() : nullptr;
}

ExtensionDeviceSource::ExtensionDeviceSource()
    : activeFormat_(FormatCatalog::standard().defaultFormat()),
      timerQueue_(std::make_unique<platform::SerialQueue>(platform::build::cameraBundleId(".timer")))
{
}

ExtensionDeviceSource::~ExtensionDeviceSource()
{
    // The timer is cancelled before any member goes. The members then follow in reverse order of
    // declaration, the queue first.
    std::lock_guard lock(streamingMutex_);
    if (timer_)
        timer_->cancel();
}

std::shared_ptr<ExtensionDeviceSource> ExtensionDeviceSource::create(std::string_view localizedName)
{
    // The constructor is private, so make_shared cannot reach it. Building waits until the
    // shared_ptr exists, because weak_from_this() and shared_from_this() find no owner inside the
    // constructor.
    std::shared_ptr<ExtensionDeviceSource> source(new ExtensionDeviceSource());
    source->buildDevice(localizedName);
    return source;
}

void ExtensionDeviceSource::buildDevice(std::string_view localizedName)
{
    // The device comes first because both stream sources take it.
    device_ = camera::Device::create(std::string(localizedName), std::string(TirneloIdentity::deviceUID), std::nullopt,
                                     *this);
    // The pool is made before the streams are added, so that a client's first start can find it.
    timerQueue_->sync([this] { setActiveFormat(FormatCatalog::standard().defaultFormat()); });

    sourceStreamSource_
        = std::make_shared<SourceStreamSource>(std::string(kSourceStreamName), std::string(kSourceStreamID), device_);
    sinkStreamSource_
        = std::make_shared<SinkStreamSource>(std::string(kSinkStreamName), std::string(kSinkStreamID), device_);

    // Clients find the sink as the second stream, so the order is fixed.
    for (const auto &stream : { sourceStreamSource_->stream(), sinkStreamSource_->stream() }) {
        camera::Error error;
        if (!device_->addStream(stream, &error))
            fatalError("Failed to add stream: " + error.localizedDescription());
    }
}

camera::PropertyKeySet ExtensionDeviceSource::availableProperties()
{
    return { camera::PropertyKeys::deviceTransportType, camera::PropertyKeys::deviceModel, transformPropertyKey() };
}

std::optional<camera::DeviceProperties> ExtensionDeviceSource::deviceProperties(const camera::PropertyKeySet &keys,
                                                                                camera::Error *)
{
    camera::DeviceProperties answer;
    if (keys.contains(camera::PropertyKeys::deviceTransportType))
        answer.setTransportType(camera::kTransportTypeVirtual);
    if (keys.contains(camera::PropertyKeys::deviceModel))
        answer.setModel(std::string(kDeviceModel));
    if (keys.contains(transformPropertyKey())) {
        int32_t packed = 0;
        // Copied out on the owning queue. An update that setDeviceProperties() queued earlier runs
        // before this task, so a read after a write sees the new value.
        timerQueue_->sync([this, &packed] { packed = transform_.packed(); });
        answer.setPropertyState(camera::PropertyState(int64_t { packed }), transformPropertyKey());
    }
    return answer;
}

bool ExtensionDeviceSource::setDeviceProperties(const camera::DeviceProperties &properties, camera::Error *)
{
    // A request without this key, or with a value that is no number, leaves the transform as it
    // was and still succeeds.
    const camera::PropertyState *state = properties.propertyState(transformPropertyKey());
    if (!state)
        return true;
    const std::optional<int64_t> number = camera::numberValue(state->value());
    if (!number)
        return true;
    // A number beyond 32 bits is as far outside 0-15 as any: the identity.
    const bool fits = *number >= std::numeric_limits<int32_t>::min() && *number <= std::numeric_limits<int32_t>::max();
    // Narrowing alone would let a huge number pass as a small one: 4294967301 is 2^32 + 5 and
    // would arrive as 5. It becomes -1 instead.
    const FrameTransform transform = FrameTransform::fromPacked(fits ? static_cast<int32_t>(*number) : -1);

    timerQueue_->async(platform::weakTask(weak_from_this(),
                                          [transform](ExtensionDeviceSource &self) { self.transform_ = transform; }));
    extensionLog().notice("Output transform -> rotation " + std::to_string(transform.rotation.rawValue()) + ", mirror "
                          + (transform.mirroredHorizontally ? "true" : "false") + ", flip "
                          + (transform.flippedVertically ? "true" : "false"));
    return true;
}

void ExtensionDeviceSource::selectFormat(int64_t index)
{
    const FormatCatalog &catalog = FormatCatalog::standard();
    const std::optional<CameraFormat> format = catalog.formatAt(catalog.resolvedIndex(index));
    if (!format)
        return;
    bool changed = false;
    // Comparing and changing in one task keeps a tick from running between the two. Choosing the
    // current format again keeps its pool. Waiting here is what makes the references to the locals
    // valid.
    timerQueue_->sync([this, &format, &changed] {
        if (*format == activeFormat_)
            return;
        setActiveFormat(*format);
        changed = true;
    });
    if (changed)
        extensionLog().notice("Active format -> " + format->label());
}

void ExtensionDeviceSource::setActiveFormat(const CameraFormat &format)
{
    activeFormat_ = format;
    videoDescription_ = media::VideoFormatDescription::create(format.pixelFormat().fourCharCode(),
                                                              static_cast<int32_t>(format.width()),
                                                              static_cast<int32_t>(format.height()));
    // Dropping the old pool first means that a failed description leaves no pool at all, not one
    // of the old size. startStreaming() and sendStandbyFrame() both check for that.
    bufferPool_.reset();
    if (videoDescription_) {
        bufferPool_
            = media::PixelBufferPool::create(videoDescription_->mediaSubtype(), static_cast<uint32_t>(format.width()),
                                             static_cast<uint32_t>(format.height()));
    }
    bufferAuxAttributes_ = { .allocationThreshold = kStandbyAllocationThreshold };
}

void ExtensionDeviceSource::producerStarted()
{
    timerQueue_->async(
        platform::weakTask(weak_from_this(), [](ExtensionDeviceSource &self) { self.producerConnected_ = true; }));
}

void ExtensionDeviceSource::producerStopped()
{
    // The frame and its time go together, so the next producer starts with no age. A store queued
    // before this task has already run and is cleared too.
    timerQueue_->async(platform::weakTask(weak_from_this(), [](ExtensionDeviceSource &self) {
        self.producerConnected_ = false;
        self.latestSinkBuffer_.reset();
        self.lastSinkHostTimeSeconds_.reset();
    }));
}

void ExtensionDeviceSource::storeSinkBuffer(std::shared_ptr<media::SampleBuffer> sample)
{
    timerQueue_->async(platform::weakTask(weak_from_this(), [sample = std::move(sample)](ExtensionDeviceSource &self) {
        // Only the newest frame is kept, and ticks may send it again until another replaces it.
        // The time is when this task runs, not the sample's own timestamp, so that emitFrame()
        // measures the age on one clock.
        self.latestSinkBuffer_ = sample;
        self.lastSinkHostTimeSeconds_ = self.hostTimeSeconds();
    }));
}

} // namespace tirnelo
