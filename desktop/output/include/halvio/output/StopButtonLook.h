#pragma once

#include "halvio/output/OutputGeometry.h"

#include <cairo.h>

#include <chrono>

namespace halvio {

struct ButtonColor {
    double red = 0;
    double green = 0;
    double blue = 0;

    friend bool operator==(const ButtonColor &, const ButtonColor &) = default;
};

inline constexpr ButtonColor kStopButtonNormalColor{0.722, 0.196, 0.255};
inline constexpr ButtonColor kStopButtonHoverColor{0.82, 0.29, 0.34};
inline constexpr ButtonColor kStopButtonPressedColor{0.55, 0.14, 0.19};
inline constexpr double kStopButtonCornerRadius = 7;
inline constexpr const char *kStopButtonTitle = "Stop AI session";
inline constexpr std::chrono::milliseconds kStopButtonTransition{120};

// Everything that changes between the Stop button's normal, hover and
// pressed looks. The shadow is always in the hover colour, centred.
struct StopButtonLook {
    ButtonColor background = kStopButtonNormalColor;
    double shadowRadius = 4;
    double shadowOpacity = 0.22;
    double scaleX = 1;
    double scaleY = 1;

    friend bool operator==(const StopButtonLook &, const StopButtonLook &) = default;
};

// The look the button settles on in a state.
StopButtonLook stopButtonLook(bool hovered, bool pressed);

// `progress` of the way from one look to another, 0...1 (clamped), linearly.
StopButtonLook blendLooks(const StopButtonLook &from, const StopButtonLook &to, double progress);

// A 0.12 s transition between looks on a clock of the caller's (the widget's frame clock).
class StopButtonTransition {
public:
    using Time = std::chrono::microseconds;

    // Starts from whatever is shown at `now` towards `target`.
    void retarget(const StopButtonLook &target, Time now);
    StopButtonLook lookAt(Time now) const;
    bool isRunning(Time now) const;

private:
    StopButtonLook from_;
    StopButtonLook to_;
    Time startedAt_{};
};

// Paints the button: its shadow, its rounded rectangle and its title,
// scaled about the frame's centre. `frame` is in the surface's top-left
// coordinates.
void paintStopButton(cairo_t *cr, const OutputRect &frame, const StopButtonLook &look);

} // namespace halvio
