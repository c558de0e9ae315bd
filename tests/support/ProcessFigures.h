#pragma once
// Figures of a running process read from /proc, for the tests and load programs that attack the
// program's public port: its open descriptors and its memory.

#include <dirent.h>

#include <fstream>
#include <string>

namespace TestSupport {

// The descriptors the process holds open; -1 when it cannot be read.
inline int openDescriptors(long pid)
{
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir)
        return -1;
    int n = 0;
    while (const dirent* e = ::readdir(dir))
        n += e->d_name[0] != '.';
    ::closedir(dir);
    return n;
}

// A figure of the process's status in KiB ("VmRSS": its resident memory, "VmHWM": its peak); -1 when absent.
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
