// The output layout self-test: geometry and behaviour checks on the real screen.

#include "halvio/output/OutputLayoutSelfTest.h"

#include "halvio/output/OutputControlsWindow.h"
#include "halvio/output/OutputWindows.h"

#include <cmath>

namespace halvio {

namespace {

// A reserved name that never resolves.
constexpr const char *kSyntheticAddress = "https://output-layout.invalid/output?aspect_ratio=9:16";

// Destroys the test's windows before returning, so a failed run leaves none behind. The result is
// 1, ready for verifyOutputLayout to return as its own.
int fail(OutputWindows &windows, std::FILE *err, const char *check)
{
    std::fprintf(err, "Output layout check failed: %s\n", check);
    windows.closeWindows();
    return 1;
}

} // namespace

// Builds both windows without a popup, so no web view takes part. It measures them at 9:16, lets
// the callback ask for 16:9, then measures again. The result is 0 when each check holds and 1 at
// the first that fails.
int verifyOutputLayout(OutputWindows &windows, const std::function<void(std::int64_t, std::int64_t)> &onOutputLayout,
                       std::FILE *out, std::FILE *err)
{
    windows.createOutputWindow();
    windows.createOutputControlsWindow();
    windows.resizeOutputWindows(outputAspectRatio(std::string(kSyntheticAddress)));

    const std::optional<OutputRect> portrait = windows.outputFrame();
    const std::optional<OutputRect> strip = windows.controlsFrame();
    const OutputControlsWindow *controls = windows.controls();
    if (!portrait || !strip || !controls)
        return fail(windows, err, "the controls window is missing");
    // Read before the callback runs, so the controls pointer is not used after outside code has
    // had a chance to change the windows.
    const int level = controls->level();
    const int behavior = controls->collectionBehavior();

    // The callback is expected to resize these same windows. If it is empty the frame stays
    // portrait, and the last check below reports that.
    if (onOutputLayout)
        onOutputLayout(16, 9);
    const std::optional<OutputRect> landscape = windows.outputFrame();

    using namespace controls_behavior;
    // Rows are tested in order and only the first failure is printed. The ratio has a tolerance
    // because frames are whole pixels: 400 x 711 gives 0.5626, not 0.5625.
    const struct {
        bool holds;
        const char *what;
    } checks[] = {
        {portrait->width < portrait->height, "the portrait window is not taller than wide"},
        {std::fabs(portrait->width / portrait->height - 0.5625) < 0.01, "the portrait window is not 9:16"},
        {std::fabs(strip->maxY() - portrait->minY()) < 1, "the strip does not touch the Output window"},
        {level == kFloatingLevel, "the strip does not stay above normal windows"},
        {(behavior & kCanJoinAllSpaces) != 0, "the strip does not join all workspaces"},
        {(behavior & kFullScreenAuxiliary) != 0, "the strip does not stay with the Output window"},
        {landscape && landscape->width > landscape->height, "the layout message did not turn the window to landscape"},
    };
    for (const auto &check : checks)
        if (!check.holds)
            return fail(windows, err, check.what);

    // The landscape frame can be read without a test from here on, as the last check has already
    // returned if it was absent.
    std::fprintf(out, "Portrait native Output window: %.0f x %.0f\n", portrait->width, portrait->height);
    std::fprintf(out, "Separate native controls window: %.0f x %.0f\n", strip->width, strip->height);
    std::fprintf(out, "Native controls stay above normal windows and join Spaces: verified\n");
    std::fprintf(out, "After layout message, native Output window: %.0f x %.0f\n", landscape->width,
                 landscape->height);
    std::fflush(out);
    windows.closeWindows();
    return 0;
}

} // namespace halvio
