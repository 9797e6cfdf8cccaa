#pragma once

#include <optional>

#include "SignalState.h"
#include "TirneloCoreExport.h"

namespace tirnelo {

// Decides between the producer's picture and the standby picture from the
// age of the newest producer frame.
class TIRNELO_CORE_EXPORT StandbyPolicy {
public:
    explicit StandbyPolicy(double stallTimeout) : stallTimeout_(stallTimeout) {}

    double stallTimeout() const { return stallTimeout_; }

    // Live only with a producer attached and a frame at most stallTimeout
    // seconds old; a missing or NaN age means waiting. Never an error.
    SignalState state(bool producerConnected, std::optional<double> secondsSinceLastFrame) const;

private:
    double stallTimeout_;
};

} // namespace tirnelo
