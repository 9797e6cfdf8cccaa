// A process's resident memory as the kernel counts it, for the tests and
// benchmarks that check what a component keeps.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>

namespace testsupport {

// A "Vm…:" field of /proc/PID/status in KB; 0 when it cannot be read.
inline long statusKilobytes(pid_t pid, std::string_view field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 && line[field.size()] == ':')
            return std::stol(line.substr(field.size() + 1));
    return 0;
}

inline double residentMegabytes(pid_t pid = getpid())
{
    return statusKilobytes(pid, "VmRSS") / 1024.0;
}

// This process's peak resident memory since the last resetPeakMemory(), in MiB.
inline double peakMemoryMiB()
{
    return statusKilobytes(getpid(), "VmHWM") / 1024.0;
}

inline void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace testsupport
