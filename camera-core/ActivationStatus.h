#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "TirneloCoreExport.h"

namespace tirnelo {

// The states the host application reports while installing and activating
// the camera extension, with the UTF-8 text and icon name the menu shows.
// serviceUnavailable: the camera service, which installs and runs the
// extension, cannot be reached, so nothing can be said about the extension.
class TIRNELO_CORE_EXPORT ActivationStatus {
public:
    enum class Kind { notInstalled, activating, needsApproval, active, failed, serviceUnavailable };

    static ActivationStatus notInstalled() { return ActivationStatus(Kind::notInstalled, {}); }
    static ActivationStatus activating() { return ActivationStatus(Kind::activating, {}); }
    static ActivationStatus needsApproval() { return ActivationStatus(Kind::needsApproval, {}); }
    static ActivationStatus active() { return ActivationStatus(Kind::active, {}); }
    static ActivationStatus failed(std::string reason) { return ActivationStatus(Kind::failed, std::move(reason)); }
    static ActivationStatus serviceUnavailable() { return ActivationStatus(Kind::serviceUnavailable, {}); }

    Kind kind() const { return kind_; }
    // The text carried by a failure; empty for the other kinds.
    const std::string &failureReason() const { return failureReason_; }

    std::string message() const;
    // The name of a built-in symbol image.
    std::string_view systemImage() const;
    bool isActive() const { return kind_ == Kind::active; }

    friend bool operator==(const ActivationStatus &, const ActivationStatus &) = default;

private:
    ActivationStatus(Kind kind, std::string failureReason)
        : kind_(kind), failureReason_(std::move(failureReason))
    {
    }

    Kind kind_;
    std::string failureReason_;
};

} // namespace tirnelo
