// JSON and plain lines on standard output and standard error.
#include "halvio/entry/TerminalOutput.h"

namespace halvio {

std::optional<std::string> encodeForTerminal(const nlohmann::json &value)
{
    try {
        return value.dump(2);
    } catch (const nlohmann::json::type_error &) {
        return std::nullopt;
    }
}

void writeLine(std::FILE *stream, const std::string &text)
{
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

} // namespace halvio
