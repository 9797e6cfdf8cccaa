#pragma once

#include <string>
#include <utility>

namespace tirnelo {

// What the camera shows: the producer's frames, or its standby picture.
class SignalState {
public:
    enum class Kind { live, waitingForProducer, error };

    static SignalState live() { return SignalState(Kind::live, {}); }
    static SignalState waitingForProducer() { return SignalState(Kind::waitingForProducer, {}); }
    static SignalState error(std::string message) { return SignalState(Kind::error, std::move(message)); }

    Kind kind() const { return kind_; }
    // The carried text of an error; empty for the other kinds.
    const std::string &message() const { return message_; }

    friend bool operator==(const SignalState &, const SignalState &) = default;

private:
    SignalState(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

} // namespace tirnelo
