#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

namespace halvio {

class OutputWindows;

// "--verify-output-layout": lays out a portrait Output window and its strip
// on the real screen, checks the strip's placement and window behaviour,
// turns the window to landscape through `onOutputLayout` (the frame bridge's
// layout callback), prints four lines to `out` and closes both windows.
// Returns the process's exit status: 0, or 1 after a failed check (with a
// diagnostic on `err` and none of the four lines). No page is loaded.
int verifyOutputLayout(OutputWindows &windows, const std::function<void(std::int64_t, std::int64_t)> &onOutputLayout,
                       std::FILE *out, std::FILE *err);

} // namespace halvio
