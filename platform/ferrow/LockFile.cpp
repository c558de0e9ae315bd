/*
 * Holds an exclusive flock() on a file for the lifetime of an object. The constructor creates
 * missing directories, opens the file, and tries for the lock until it succeeds or the shared wait
 * time has passed; unlock() or the destructor gives it up. m_fd is set only once the lock is held,
 * so it doubles as the record of success. The lock file itself stays on disk after unlocking.
 */
#include "ferrow/LockFile.h"

#include "ferrow/TimeStamp.h"
#include "ferrow/Trace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>

namespace Ferrow {

namespace {

constexpr std::chrono::milliseconds kDefaultWait{10000};
constexpr auto kRetryInterval = std::chrono::milliseconds(50);

// Shared by the whole process and atomic, so it can be changed while other threads construct
// locks; each constructor reads it once.
std::atomic<int64_t> g_waitMilliseconds{kDefaultWait.count()};

bool tryLock(int fd)
{
    // LOCK_NB makes flock() return at once when the lock is held elsewhere, which leaves the
    // waiting and its deadline to the constructor.
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Opens the lock file; with the check, only a regular file of this user reached without a symbolic link.
int openLockFile(const QString& path, LockFile::Check check)
{
    const QByteArray name = QFile::encodeName(path);
    if (check == LockFile::Check::None)
        return ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // O_NONBLOCK: opening a planted FIFO must not hang; it is refused below.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        Trace::error("LockFile # Refusing lock file %s: %s", name.constData(),
                     errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
        return -1;
    }
    struct stat st {};
    const char* refusal = nullptr;
    // The checks query the open descriptor rather than the name, so they apply to the very file
    // that will be locked.
    if (::fstat(fd, &st) != 0)
        refusal = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        refusal = "it is not a regular file";
    else if (st.st_uid != ::geteuid())
        refusal = "it belongs to another user";
    if (refusal) {
        Trace::error("LockFile # Refusing lock file %s: %s", name.constData(), refusal);
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

LockFile::LockFile(const QString& path, bool wait, Check check) : m_path(path)
{
    // O_CREAT makes the file but not its parent directories.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = openLockFile(path, check);
    if (fd < 0)
        return;
    const TimeStamp deadline = TimeStamp::currentTime() + TimeStamp::fromMilliseconds(waitTime().count());
    // The first try comes before any look at the clock, so it happens even without wait or with a
    // wait time of 0.
    bool locked = tryLock(fd);
    // With the default 10000 ms and a pause of 50 ms this makes at most about 200 further tries.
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
    // Makes a repeated call harmless, such as the destructor's after an explicit unlock, and
    // covers a lock that was never obtained.
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

} // namespace Ferrow
