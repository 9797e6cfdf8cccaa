#pragma once

#include <optional>
#include <string>

namespace halvio {

// A rectangle in points. The layout rules below work in a frame whose origin
// is at the bottom left and whose y grows upwards; toTopLeft() turns a frame
// into GDK's top-left one where a window is moved.
struct OutputRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minY() const { return y; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    bool isEmpty() const { return !(width > 0) || !(height > 0); }

    friend bool operator==(const OutputRect &, const OutputRect &) = default;
};

// Where the Output window, its controls strip and the Stop button go.
struct OutputLayout {
    OutputRect outputFrame;   // screen frame of the Output window
    OutputRect controlsFrame; // screen frame of the strip beneath it
    OutputRect buttonFrame;   // the Stop button, inside the strip
};

inline constexpr double kOutputMaximumWidth = 1280;
inline constexpr double kOutputMaximumHeight = 720;
inline constexpr double kControlsStripHeight = 96;
// Aspect ratios beyond 8:1 either way are taken as 8:1.
inline constexpr double kOutputMaximumAspectRatio = 8;
inline constexpr double kStopButtonHeight = 48;
inline constexpr double kStopButtonMinimumWidth = 120;
inline constexpr double kStopButtonMaximumWidth = 180;
// Used when no monitor reports a work area.
inline constexpr OutputRect kFallbackVisibleFrame{0, 0, 1280, 800};

// The aspect ratio (width / height) that a page address asks for with its
// first "aspect_ratio" query item: one of "16:9", "4:3", "1:1", "3:4",
// "9:16", compared exactly. Anything else, a missing item or address, or an
// address that does not parse, means 16:9.
double outputAspectRatio(const std::optional<std::string> &address);

// Sizes the Output window to `aspectRatio` (kept within 1:8 to 8:1) within 1280 x 720 and the visible
// frame less the strip, centred horizontally, its lower edge 96 points above
// the bottom of the visible frame, with the strip filling those 96 points.
// Sizes are whole points (halves away from zero, at least 1). Nothing when
// the aspect ratio is not a finite number greater than 0.
std::optional<OutputLayout> layoutOutputWindows(const OutputRect &visibleFrame, double aspectRatio);

// The same rectangle in the other vertical orientation, on a screen whose
// lower edge lies at `screenBottom` in top-left coordinates: bottom-left
// frames become top-left ones and back.
OutputRect flipVertically(const OutputRect &frame, double screenBottom);

// A window's position and size in whole pixels, as GTK takes them: halves
// away from zero, sizes at least 1.
struct WindowPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const WindowPlacement &, const WindowPlacement &) = default;
};
WindowPlacement placementOf(const OutputRect &topLeftFrame);

} // namespace halvio
