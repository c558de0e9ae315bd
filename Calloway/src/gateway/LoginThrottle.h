#pragma once

#include "locking/Mutex.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace Calloway {

// Slows down password guessing. After a few failed password logins of one account, or from one
// client's address (an IPv6 client by its /64 network), each further attempt waits before its
// password is checked, twice as long with each failure, up to a short bound. It never refuses: the
// right password is accepted after the wait, so that nobody can lock another user out. Failures are
// forgotten a while after the last one; a login forgets its account's. Any thread.
class LoginThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int kFreeFailures = 3;
    static constexpr std::chrono::milliseconds kFirstDelay{250};
    static constexpr std::chrono::milliseconds kLongestDelay{8000};
    static constexpr std::chrono::minutes kMemory{15};
    // Beyond this many accounts and addresses, the oldest failures are forgotten first.
    static constexpr size_t kMaxEntries = 100000;

    explicit LoginThrottle(Clock clock = std::chrono::steady_clock::now);

    // How long an attempt of this account from this address waits before its password is checked.
    std::chrono::milliseconds delay(const QString& email, const QByteArray& address);
    void failed(const QString& email, const QByteArray& address);
    void succeeded(const QString& email);

private:
    struct Failures {
        int count = 0;
        std::chrono::steady_clock::time_point last;
    };
    static std::string accountKey(const QString& email);
    static std::string addressKey(const QByteArray& address);
    int countLocked(const std::string& key, std::chrono::steady_clock::time_point now) const
        LOCKING_REQUIRES(m_mutex);
    void countFailureLocked(const std::string& key, std::chrono::steady_clock::time_point now)
        LOCKING_REQUIRES(m_mutex);
    void forgetOldestLocked(std::chrono::steady_clock::time_point now) LOCKING_REQUIRES(m_mutex);

    Clock m_clock;
    Locking::Mutex m_mutex;
    std::map<std::string, Failures> m_failures LOCKING_GUARDED_BY(m_mutex);
};

} // namespace Calloway
