// CameraOutput: one camera written to one loopback device, on a thread of its
// own. It reads the camera for as long as it exists (a loopback device cannot
// tell its writer whether anyone reads), converts each picture to the device's
// format and writes it at the camera's rate. While the camera sends nothing it
// writes black at that rate, so readers never keep a stale picture.
#pragma once

#include "platform/camera/feed/CameraCatalog.h"
#include "platform/camera/feed/CameraFeed.h"
#include "platform/camera/v4l2/LoopbackDevices.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace camera::v4l2 {

class LoopbackWriter;

// Public calls are made from the publisher's thread; the work runs on the output's own.
class CameraOutput {
public:
    CameraOutput(const feed::CameraSource& source, const LoopbackDevice& device);
    // Stops writing and lets the device drop its format once no one holds it.
    ~CameraOutput();
    CameraOutput(const CameraOutput&) = delete;
    CameraOutput& operator=(const CameraOutput&) = delete;

    const feed::CameraSource& source() const { return source_; }
    const std::string& devicePath() const { return devicePath_; }
    // The same camera with a new format, or a new stream after the camera
    // service restarted: the device stays open meanwhile.
    void update(const feed::CameraSource& source);
    // The device went away or cannot be written; the publisher lets this output go.
    bool hasFailed() const { return failed_; }

private:
    void run();
    void noteFrame();

    feed::CameraSource source_;
    const std::string devicePath_;
    std::atomic<bool> failed_ = false;

    // Guards wanted_, frameArrived_ and quitting_.
    std::mutex mutex_;
    std::condition_variable changed_;
    feed::CameraSource wanted_;
    bool frameArrived_ = false;
    bool quitting_ = false;

    std::thread thread_;
};

} // namespace camera::v4l2
