#include "ferrow/LockFile.h"

#include "ferrow/TimeStamp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace Ferrow {

namespace {

constexpr std::chrono::milliseconds kDefaultWait{10000};
constexpr auto kRetryInterval = std::chrono::milliseconds(50);

std::atomic<int64_t> g_waitMilliseconds{kDefaultWait.count()};

bool tryLock(int fd)
{
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

} // namespace

LockFile::LockFile(const QString& path, bool wait) : m_path(path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const TimeStamp deadline = TimeStamp::currentTime() + TimeStamp::fromMilliseconds(waitTime().count());
    bool locked = tryLock(fd);
    while (!locked && wait && TimeStamp::currentTime() < deadline) {
        std::this_thread::sleep_for(kRetryInterval);
        locked = tryLock(fd);
    }
    if (locked)
        m_fd = fd;
    else
        ::close(fd);
}

void LockFile::setWaitTime(std::chrono::milliseconds wait)
{
    g_waitMilliseconds.store(wait.count());
}

std::chrono::milliseconds LockFile::waitTime()
{
    return std::chrono::milliseconds(g_waitMilliseconds.load());
}

LockFile::~LockFile()
{
    unlock();
}

void LockFile::unlock()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

} // namespace Ferrow
