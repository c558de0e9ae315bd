#include "Calloway/gateway/LoginThrottle.h"

#include "locking/ScopedLock.h"

#include <QHostAddress>

#include <algorithm>
#include <vector>

namespace Calloway {

LoginThrottle::LoginThrottle(Clock clock) : m_clock(std::move(clock)) {}

std::string LoginThrottle::accountKey(const QString& email)
{
    return "account " + email.toLower().toStdString();
}

std::string LoginThrottle::addressKey(const QByteArray& address)
{
    QHostAddress host;
    if (!host.setAddress(QString::fromLatin1(address)) || host.protocol() != QAbstractSocket::IPv6Protocol)
        return "address " + address.toStdString();
    bool mapped = false;
    const quint32 v4 = host.toIPv4Address(&mapped);
    if (mapped)
        return "address " + QHostAddress(v4).toString().toStdString();
    Q_IPV6ADDR bytes = host.toIPv6Address();
    std::fill(bytes.c + 8, bytes.c + 16, quint8(0));
    return "address " + QHostAddress(bytes).toString().toStdString() + "/64";
}

int LoginThrottle::countLocked(const std::string& key, std::chrono::steady_clock::time_point now) const
{
    const auto it = m_failures.find(key);
    return it == m_failures.end() || now - it->second.last > kMemory ? 0 : it->second.count;
}

std::chrono::milliseconds LoginThrottle::delay(const QString& email, const QByteArray& address)
{
    const auto now = m_clock();
    Locking::ScopedLock lock(m_mutex);
    const int failures = std::max(countLocked(accountKey(email), now), countLocked(addressKey(address), now));
    if (failures <= kFreeFailures)
        return std::chrono::milliseconds(0);
    const int doublings = std::min(failures - kFreeFailures - 1, 16);
    return std::min(kLongestDelay, kFirstDelay * (1 << doublings));
}

void LoginThrottle::countFailureLocked(const std::string& key, std::chrono::steady_clock::time_point now)
{
    Failures& f = m_failures[key];
    f.count = now - f.last > kMemory ? 1 : f.count + 1;
    f.last = now;
}

void LoginThrottle::failed(const QString& email, const QByteArray& address)
{
    const auto now = m_clock();
    Locking::ScopedLock lock(m_mutex);
    if (m_failures.size() + 2 > kMaxEntries)
        forgetOldestLocked(now);
    countFailureLocked(accountKey(email), now);
    countFailureLocked(addressKey(address), now);
}

void LoginThrottle::succeeded(const QString& email)
{
    Locking::ScopedLock lock(m_mutex);
    m_failures.erase(accountKey(email));
}

void LoginThrottle::forgetOldestLocked(std::chrono::steady_clock::time_point now)
{
    for (auto it = m_failures.begin(); it != m_failures.end();)
        it = now - it->second.last > kMemory ? m_failures.erase(it) : std::next(it);
    if (m_failures.size() < kMaxEntries / 2)
        return;
    // Still full of recent failures: the older half goes, at once, so that this is rare.
    std::vector<std::chrono::steady_clock::time_point> times;
    times.reserve(m_failures.size());
    for (const auto& [key, f] : m_failures)
        times.push_back(f.last);
    auto middle = times.begin() + std::ptrdiff_t(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    const auto cut = *middle;
    for (auto it = m_failures.begin(); it != m_failures.end();)
        it = it->second.last < cut ? m_failures.erase(it) : std::next(it);
}

} // namespace Calloway
