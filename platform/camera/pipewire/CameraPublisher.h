// CameraPublisher: keeps one PipeWire node for every source stream the
// camera service publishes. Each round it (re)connects to PipeWire when
// needed, reads the device list and adds, updates and removes nodes to
// match it.
#pragma once

#include "platform/camera/pipewire/CameraNode.h"
#include "platform/camera/pipewire/PipeWireSession.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace camera::pipewire {

class CameraPublisher {
public:
    explicit CameraPublisher(PipeWireSession& session);
    ~CameraPublisher();
    CameraPublisher(const CameraPublisher&) = delete;
    CameraPublisher& operator=(const CameraPublisher&) = delete;

    // One round; returns how long to wait before the next.
    std::chrono::milliseconds tick();

private:
    bool ensureConnected();
    void publish(const std::vector<feed::CameraSource>& sources);
    void removeNodes(std::vector<std::unique_ptr<CameraNode>> nodes);
    void removeAll();

    PipeWireSession& session_;
    // By node name.
    std::map<std::string, std::unique_ptr<CameraNode>> nodes_;
    std::chrono::milliseconds backoff_;
    bool didLogPipeWireMissing_ = false;
    bool didLogServiceMissing_ = false;
    int failedReads_ = 0;
    std::map<std::string, bool> didLogUnsupported_;
};

} // namespace camera::pipewire
