/*
 * Holds a camera device's state in one object: registration, producer connection, stream state and
 * format catalog. Setting the producer connection leaves the stream alone.
 */
#pragma once

#include <utility>

#include "FormatCatalog.h"
#include "StreamStateMachine.h"

namespace tirnelo {

// The virtual camera device as one value.
class TirneloDevice {
public:
    // Takes the catalog by value, so a device has its own.
    explicit TirneloDevice(FormatCatalog formatCatalog) : formatCatalog_(std::move(formatCatalog)) {}

    bool isRegistered() const { return isRegistered_; }

    bool isProducerConnected() const { return isProducerConnected_; }
    void setProducerConnected(bool connected) { isProducerConnected_ = connected; }

    // The reference lets callers start and stop this device's own stream.
    StreamStateMachine &stream() { return stream_; }
    const StreamStateMachine &stream() const { return stream_; }

    const FormatCatalog &formatCatalog() const { return formatCatalog_; }

private:
    bool isRegistered_ = true;
    bool isProducerConnected_ = false;
    StreamStateMachine stream_;
    FormatCatalog formatCatalog_;
};

} // namespace tirnelo
