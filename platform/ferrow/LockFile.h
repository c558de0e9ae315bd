#pragma once

#include "ferrow/NotCopyable.h"

#include <QString>

#include <chrono>

namespace Ferrow {

// An exclusive advisory lock (flock) on a file, created if missing. wait true retries for up to the
// wait time (10 s unless setWaitTime changed it), false tries once. The kernel drops the lock of a process that dies, so a lock is never stale.
// Two LockFile objects on one path conflict even within one process.
class LockFile : Patterns::NotCopyable {
public:
    // OwnRegularFile opens the path without following a symbolic link and refuses (logging why) a file that
    // is not a regular file or belongs to another user, for lock files in a shared folder such as /tmp.
    enum class Check { None, OwnRegularFile };

    LockFile(const QString& path, bool wait, Check check = Check::None);
    ~LockFile();

    // How long a waiting lock retries, for every LockFile of the process (tests shorten it).
    static void setWaitTime(std::chrono::milliseconds wait);
    static std::chrono::milliseconds waitTime();

    bool isLocked() const { return m_fd >= 0; }
    void unlock();
    const QString& path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace Ferrow
