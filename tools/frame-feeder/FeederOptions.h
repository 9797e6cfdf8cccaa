#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvio {

struct FeederOptions {
    std::int64_t fps = 30;
    double seconds = 10;
    // Declared frame size; absent: each picture's own size.
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::vector<std::string> files;
    bool help = false;
};

// Parses the command line; on a mistake returns nothing and says why in `error`.
std::optional<FeederOptions> parseFeederOptions(const std::vector<std::string> &arguments, std::string &error);

extern const char *const kFeederUsage;

} // namespace halvio
