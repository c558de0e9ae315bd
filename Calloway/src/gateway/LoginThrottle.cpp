/*
 * Keeps failure and check counts in two levels, by address and then by account within that
 * address, plus a count of running checks by account across addresses. admit finds or makes the
 * records, refuses with a wait or charges the attempt to them, and hands out the keys it used.
 * finish must be called once for each admitted attempt, since it finds the same records by those
 * keys and takes the running check off again. One mutex covers all the tables.
 */
#include "Calloway/gateway/LoginThrottle.h"

#include "locking/ScopedLock.h"

#include <QHostAddress>

#include <algorithm>

namespace Calloway {

namespace {

using std::chrono::milliseconds;

// Looking for expired records in a full table walks all of it, so it happens at most this often.
constexpr std::chrono::seconds kSweepInterval{1};
// A check that is refused for its number of checks under way may come back as soon as one ends.
constexpr milliseconds kBusyWait{1000};

const std::string& overflowKey()
{
    // Regular keys start with "address " and a space, so none of them can equal this one.
    static const std::string key = "addresses beyond the table";
    return key;
}

} // namespace

LoginThrottle::LoginThrottle(Clock clock) : m_clock(std::move(clock)) {}

std::string LoginThrottle::accountKey(const QString& email)
{
    return email.toLower().toStdString();
}

std::string LoginThrottle::addressKey(const QByteArray& address)
{
    QHostAddress host;
    if (!host.setAddress(QString::fromLatin1(address)) || host.protocol() != QAbstractSocket::IPv6Protocol)
        return "address " + address.toStdString();
    bool mapped = false;
    // An IPv4 client seen through an IPv6 socket arrives as a mapped address; turning it back
    // gives it the same record as its plain IPv4 form.
    const quint32 v4 = host.toIPv4Address(&mapped);
    if (mapped)
        return "address " + QHostAddress(v4).toString().toStdString();
    Q_IPV6ADDR bytes = host.toIPv6Address();
    std::fill(bytes.c + 8, bytes.c + 16, quint8(0));
    return "address " + QHostAddress(bytes).toString().toStdString() + "/64";
}

bool LoginThrottle::expired(const Record& r, TimePoint now)
{
    // A record with a check under way never expires, whatever its age, so finish still finds it.
    return r.checks == 0 && (r.failures == 0 || now - r.last > kMemory);
}

milliseconds LoginThrottle::waitLeft(const Record& r, int free, TimePoint now)
{
    const int failures = now - r.last > kMemory ? 0 : r.failures;
    const int attempts = failures + r.checks;
    if (attempts <= free)
        return milliseconds(0);
    // With 3 free, 4 failures and no running check give 0 doublings and 250 ms, 6 failures give 2
    // and 1000 ms, and from 9 on the delay stays at 8000 ms. The cap of 16 keeps the shift within
    // an int however many attempts pile up.
    const int doublings = std::min(attempts - free - 1, 16);
    const milliseconds delay = std::min(kLongestDelay, kFirstDelay * (1 << doublings));
    const auto left = r.last + delay - now;
    // Rounded up, so that a caller who waits exactly this long does not come back a fraction too
    // early.
    return left.count() > 0 ? std::chrono::ceil<milliseconds>(left) : milliseconds(0);
}

LoginThrottle::AddressEntry& LoginThrottle::addressLocked(const std::string& key, TimePoint now)
{
    const auto it = m_addresses.find(key);
    if (it != m_addresses.end())
        return *it;
    if (m_addresses.size() >= kMaxAddresses && now - m_lastSweep >= kSweepInterval) {
        m_lastSweep = now;
        forgetExpiredLocked(now);
    }
    // In a full table, newcomers share the one overflow record, while addresses already listed
    // were found above and keep their own.
    return *m_addresses.try_emplace(m_addresses.size() >= kMaxAddresses ? overflowKey() : key).first;
}

LoginThrottle::Record* LoginThrottle::accountLocked(AddressRecord& address, const std::string& key, TimePoint now)
{
    auto& accounts = address.accounts;
    const auto it = accounts.find(key);
    if (it != accounts.end())
        return &it->second;
    if (accounts.size() >= kAccountsPerAddress)
        for (auto a = accounts.begin(); a != accounts.end();)
            a = expired(a->second, now) ? accounts.erase(a) : std::next(a);
    // Null tells admit to count the attempt under the address alone.
    if (accounts.size() >= kAccountsPerAddress)
        return nullptr;
    return &accounts[key];
}

void LoginThrottle::forgetExpiredLocked(TimePoint now)
{
    for (auto it = m_addresses.begin(); it != m_addresses.end();) {
        auto& accounts = it->second.accounts;
        for (auto a = accounts.begin(); a != accounts.end();)
            a = expired(a->second, now) ? accounts.erase(a) : std::next(a);
        it = accounts.empty() && expired(it->second.own, now) ? m_addresses.erase(it) : std::next(it);
    }
}

LoginThrottle::Admission LoginThrottle::admit(const QString& email, const QByteArray& address)
{
    const auto now = m_clock();
    const std::string account = accountKey(email);
    Locking::ScopedLock lock(m_mutex);
    auto& [placeKey, place] = addressLocked(addressKey(address), now);
    Record* own = accountLocked(place, account, now);
    const auto checks = m_accountChecks.find(account);
    if ((checks != m_accountChecks.end() && checks->second >= kChecksPerAccount) ||
        place.own.checks >= kChecksPerAddress)
        return Admission{std::nullopt, kBusyWait};
    // The longer of the two waits decides. A refusal returns before any count or time changes, so
    // retrying too soon does not lengthen the wait.
    const milliseconds wait = std::max(own ? waitLeft(*own, kFreeFailures, now) : milliseconds(0),
                                       waitLeft(place.own, kFreeAddressFailures, now));
    if (wait.count() > 0)
        return Admission{std::nullopt, wait};
    for (Record* r : {own, &place.own}) {
        if (!r)
            continue;
        // Old failures must be cleared before last is set, or the new time would make them look
        // recent again.
        if (now - r->last > kMemory)
            r->failures = 0;
        ++r->checks;
        r->last = now;
    }
    ++m_accountChecks[account];
    return Admission{Attempt{account, placeKey, own != nullptr}, milliseconds(0)};
}

void LoginThrottle::finish(const Attempt& attempt, Outcome outcome)
{
    const auto now = m_clock();
    Locking::ScopedLock lock(m_mutex);
    const auto checks = m_accountChecks.find(attempt.account);
    // Erasing at zero keeps only accounts with running checks in this map.
    if (checks != m_accountChecks.end() && --checks->second <= 0)
        m_accountChecks.erase(checks);
    const auto place = m_addresses.find(attempt.address);
    if (place == m_addresses.end())
        return;
    Record& address = place->second.own;
    --address.checks;
    auto& accounts = place->second.accounts;
    const auto own = attempt.recorded ? accounts.find(attempt.account) : accounts.end();
    if (own != accounts.end())
        --own->second.checks;
    switch (outcome) {
    case Outcome::Refused:
        // An account adds only its first failures to its address, so that one account's guesses
        // do not slow down the other accounts of the address.
        if (own == accounts.end() || own->second.failures <= kFreeFailures) {
            // The test sees the account's count before this refusal is added, so counts 0 to 3
            // pass and a run of refusals on one account adds four failures to the address.
            ++address.failures;
            address.last = now;
        }
        if (own != accounts.end()) {
            ++own->second.failures;
            own->second.last = now;
        }
        break;
    case Outcome::SignedIn:
        if (own != accounts.end()) {
            own->second.failures = 0;
            // Another check of this account may still be running from this address; its finish
            // needs the record to take its check off.
            if (own->second.checks == 0)
                accounts.erase(own);
        }
        break;
    case Outcome::Other: break;
    }
}

} // namespace Calloway
