#pragma once

#include "ferrow/NotCopyable.h"

#include <QString>

namespace Ferrow {

// An exclusive advisory lock (flock) on a file, created if missing. wait true retries for up to 10 s,
// false tries once. The kernel drops the lock of a process that dies, so a lock is never stale.
// Two LockFile objects on one path conflict even within one process.
class LockFile : Patterns::NotCopyable {
public:
    LockFile(const QString& path, bool wait);
    ~LockFile();

    bool isLocked() const { return m_fd >= 0; }
    void unlock();
    const QString& path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace Ferrow
