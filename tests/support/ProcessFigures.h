#pragma once
// What a running process holds, read from /proc: its open descriptors and the figures of its status.

#include <filesystem>
#include <fstream>
#include <string>

namespace TestSupport {

inline long openDescriptors(long pid)
{
    std::error_code ec;
    long n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// A figure of the process's status in KiB ("VmRSS": its resident memory, "VmHWM": its peak); -1 when
// the process is gone.
inline long statusKb(long pid, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

} // namespace TestSupport
