#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "CameraFormat.h"
#include "FrameTransform.h"
#include "StandbyPolicy.h"
#include "platform/camera/extension/Device.h"
#include "platform/camera/extension/Sources.h"
#include "platform/dispatch/Queue.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/SampleBuffer.h"
#include "platform/media/VideoFormatDescription.h"

namespace tirnelo {

class SourceStreamSource;
class SinkStreamSource;

// The "Tirnelo" device: its properties, the active format and output
// transform, the frame clock that sends on the source stream and the newest
// producer frame taken from the sink stream. One serial queue, the timer
// queue, owns all frame state; the camera service's threads hop onto it.
class ExtensionDeviceSource final : public camera::DeviceSource,
                                    public std::enable_shared_from_this<ExtensionDeviceSource> {
public:
    // Builds the device with its two streams, source first. Stops the process
    // when a stream cannot be added.
    static std::shared_ptr<ExtensionDeviceSource> create(std::string_view localizedName);
    ~ExtensionDeviceSource() override;

    const std::shared_ptr<camera::Device> &device() const { return device_; }

    camera::PropertyKeySet availableProperties() override;
    std::optional<camera::DeviceProperties> deviceProperties(const camera::PropertyKeySet &keys,
                                                             camera::Error *error) override;
    bool setDeviceProperties(const camera::DeviceProperties &properties, camera::Error *error) override;

    // Makes the catalog format at index (made safe) the one sent; logs a change.
    void selectFormat(int64_t index);

    // Each start of the source stream is counted; the clock runs while any
    // start is outstanding.
    void startStreaming();
    void stopStreaming();

    // The producer side, from the sink stream.
    void producerStarted();
    void producerStopped();
    void storeSinkBuffer(std::shared_ptr<media::SampleBuffer> sample);

    // The device property key of the packed output transform.
    static const camera::PropertyKey &transformPropertyKey();

    // The ExtensionDeviceSource a device was created with, if it was.
    static std::shared_ptr<ExtensionDeviceSource> of(const camera::Device &device);

private:
    struct TransformPoolKey {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t format = 0;

        friend bool operator==(const TransformPoolKey &, const TransformPoolKey &) = default;
    };

    ExtensionDeviceSource();
    void buildDevice(std::string_view localizedName);

    // On the timer queue.
    void setActiveFormat(const CameraFormat &format);
    void emitFrame();
    void sendSinkFrame(const std::shared_ptr<media::SampleBuffer> &sample);
    void sendStandbyFrame();
    void drawStandbyPicture(media::PixelBuffer &buffer);
    media::PixelBufferPool *transformPool(const media::PixelBuffer &image);
    std::shared_ptr<media::PixelBuffer> renderTransform(const FrameTransform &transform, media::PixelBuffer &source,
                                                        media::PixelBufferPool &pool);
    std::shared_ptr<media::SampleBuffer> makeSampleBuffer(std::shared_ptr<media::PixelBuffer> image);
    void deliver(const media::SampleBuffer &sample);
    media::Time hostTimeNow() const;
    double hostTimeSeconds() const;

    std::shared_ptr<camera::Device> device_;
    std::shared_ptr<SourceStreamSource> sourceStreamSource_;
    std::shared_ptr<SinkStreamSource> sinkStreamSource_;

    // Touched only by startStreaming and stopStreaming.
    std::mutex streamingMutex_;
    uint32_t streamingCounter_ = 0;
    std::unique_ptr<platform::Timer> timer_;

    // Frame state, owned by the timer queue.
    CameraFormat activeFormat_;
    std::optional<media::VideoFormatDescription> videoDescription_;
    std::unique_ptr<media::PixelBufferPool> bufferPool_;
    media::PoolAuxAttributes bufferAuxAttributes_;
    const StandbyPolicy standbyPolicy_ { 1.0 };
    bool producerConnected_ = false;
    std::shared_ptr<media::SampleBuffer> latestSinkBuffer_;
    std::optional<double> lastSinkHostTimeSeconds_;
    FrameTransform transform_ = FrameTransform::identity();
    std::unique_ptr<media::PixelBufferPool> transformPool_;
    std::optional<TransformPoolKey> transformPoolKey_;

    // Last, so that it is stopped before the state its tasks use goes away.
    std::unique_ptr<platform::Queue> timerQueue_;
};

} // namespace tirnelo
