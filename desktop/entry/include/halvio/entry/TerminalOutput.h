// What the command-line modes write for a person or a script at a terminal.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>

namespace halvio {

// The one encoder of the command-line modes: pretty-printed with sorted keys (nlohmann::json keeps object
// keys sorted). Nothing when the value holds text that is not valid UTF-8.
std::optional<std::string> encodeForTerminal(const nlohmann::json &value);

// Writes the text and a line feed as one write, and flushes, so lines from other threads never split it.
void writeLine(std::FILE *stream, const std::string &text);

} // namespace halvio
