/*
 * Turns the command line into a FeederOptions and holds the usage text. The parser walks the
 * arguments once, left to right, and gives up at the first mistake, leaving its reason in the
 * caller's string. Options with a value fetch it through a small lambda, and the two text helpers
 * accept a number only when the whole text is one. Ranges are checked here, so main can divide by
 * the frame rate and by the number of pictures.
 */
#include "FeederOptions.h"

#include <charconv>
#include <cmath>

namespace halvio {

const char *const kFeederUsage =
    "Usage: frame-feeder [--fps N] [--seconds S] [--size WxH] FILE...\n"
    "Submits the JPEG files in turn, N frames per second for S seconds, to the Halvio Camera\n"
    "frame file and the Tirnelo camera, as the desktop app does with captured frames.\n"
    "  --fps N       frames per second, 1...1000 (default 30)\n"
    "  --seconds S   how long to feed, up to 86400 (default 10)\n"
    "  --size WxH    the size declared to Tirnelo (default: each picture's own size)\n";

namespace {

template<typename T>
bool parseNumber(const std::string &text, T &value)
{
    const char *end = text.data() + text.size();
    // from_chars takes no leading blanks or plus sign, and the end test below refuses leftovers:
    // "30" parses, "30fps" stops at the f and fails.
    auto [rest, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && rest == end;
}

bool parseSize(const std::string &text, std::int64_t &width, std::int64_t &height)
{
    // "1280x720" splits at index 4 into 1280 and 720; "1280x720x2" fails because the second part
    // is not wholly a number.
    const auto x = text.find('x');
    return x != std::string::npos && parseNumber(text.substr(0, x), width) && parseNumber(text.substr(x + 1), height)
        && width > 0 && height > 0;
}

} // namespace

std::optional<FeederOptions> parseFeederOptions(const std::vector<std::string> &arguments, std::string &error)
{
    FeederOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        auto value = [&]() -> const std::string * {
            if (i + 1 >= arguments.size()) {
                error = argument + " needs a value";
                return nullptr;
            }
            // Moving the loop's own index keeps the value from being read again as a file name.
            // Whatever follows is taken, even another option.
            return &arguments[++i];
        };
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--fps") {
            const std::string *text = value();
            if (!text)
                return std::nullopt;
            if (!parseNumber(*text, options.fps) || options.fps < 1 || options.fps > 1000) {
                error = "--fps takes a whole number from 1 to 1000";
                return std::nullopt;
            }
        } else if (argument == "--seconds") {
            const std::string *text = value();
            if (!text)
                return std::nullopt;
            // from_chars also reads "nan", for which both range comparisons are false, so the
            // finiteness test must catch it.
            if (!parseNumber(*text, options.seconds) || !std::isfinite(options.seconds) || options.seconds <= 0
                || options.seconds > 86400) {
                error = "--seconds takes a number above 0 and up to 86400";
                return std::nullopt;
            }
        } else if (argument == "--size") {
            const std::string *text = value();
            if (!text)
                return std::nullopt;
            std::int64_t width = 0;
            std::int64_t height = 0;
            if (!parseSize(*text, width, height)) {
                error = "--size takes WIDTHxHEIGHT, for example 1280x720";
                return std::nullopt;
            }
            options.width = width;
            options.height = height;
        } else if (argument == "--") {
            // Everything after "--" is a file name, even with a leading dash.
            options.files.insert(options.files.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                 arguments.end());
            break;
        } else if (argument.starts_with("-") && argument != "-") {
            error = "unknown option " + argument;
            return std::nullopt;
        } else {
            options.files.push_back(argument);
        }
    }
    if (!options.help && options.files.empty()) {
        error = "no JPEG files given";
        return std::nullopt;
    }
    return options;
}

} // namespace halvio
