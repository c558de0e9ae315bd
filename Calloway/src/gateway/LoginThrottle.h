#pragma once

#include "locking/Mutex.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace Calloway {

// Slows down password guessing. An attempt counts from the moment it starts, against its account
// from its client's address (an IPv6 client by its /64 network) and against that address: after a
// few failures each further attempt must come later than the one before it, twice as late with each
// failure, up to a short bound, and one that comes sooner is refused at once, its password unchecked.
// One account's failures leave the other accounts of the same address alone; the address's own
// count, which each account feeds only with its first failures, limits a run over many accounts.
// A few checks at a time run per account and per address, so that no address takes the password
// executor from the others. Failures are forgotten a while after the last one; a login forgets
// those of its account from its address. Records leave only by time or by their own login, never to
// make room: an address beyond its share of records, or one that finds the table full, is counted as
// a whole. Any thread.
class LoginThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int kFreeFailures = 3;
    static constexpr int kFreeAddressFailures = 30;
    static constexpr std::chrono::milliseconds kFirstDelay{250};
    static constexpr std::chrono::milliseconds kLongestDelay{8000};
    static constexpr std::chrono::minutes kMemory{15};
    // Password checks under way at once for one account (from anywhere) and for one address.
    static constexpr int kChecksPerAccount = 2;
    static constexpr int kChecksPerAddress = 4;
    // Addresses with a record, and accounts recorded under one address.
    static constexpr size_t kMaxAddresses = 50000;
    static constexpr size_t kAccountsPerAddress = 64;

    // An attempt let through to its password check; finish it with the check's outcome.
    struct Attempt {
        std::string account;
        std::string address;
        bool recorded = false; // counted under its account, not only under the address
    };
    // Either an attempt, or how long the caller should wait before it tries again.
    struct Admission {
        std::optional<Attempt> attempt;
        std::chrono::milliseconds retryAfter{0};
    };
    enum class Outcome { Refused, SignedIn, Other };

    explicit LoginThrottle(Clock clock = std::chrono::steady_clock::now);

    Admission admit(const QString& email, const QByteArray& address);
    // A refused password or unknown account counts as a failure; a login forgets the account's
    // failures from that address; any other outcome only ends the check.
    void finish(const Attempt& attempt, Outcome outcome);

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Record {
        int failures = 0;
        int checks = 0;
        TimePoint last; // the last attempt or failure
    };
    struct AddressRecord {
        Record own;
        std::map<std::string, Record> accounts;
    };
    using AddressEntry = std::map<std::string, AddressRecord>::value_type;
    static std::string accountKey(const QString& email);
    static std::string addressKey(const QByteArray& address);
    static bool expired(const Record& r, TimePoint now);
    static std::chrono::milliseconds waitLeft(const Record& r, int free, TimePoint now);
    AddressEntry& addressLocked(const std::string& key, TimePoint now) LOCKING_REQUIRES(m_mutex);
    Record* accountLocked(AddressRecord& address, const std::string& key, TimePoint now) LOCKING_REQUIRES(m_mutex);
    void forgetExpiredLocked(TimePoint now) LOCKING_REQUIRES(m_mutex);

    Clock m_clock;
    Locking::Mutex m_mutex;
    std::map<std::string, AddressRecord> m_addresses LOCKING_GUARDED_BY(m_mutex);
    std::map<std::string, int> m_accountChecks LOCKING_GUARDED_BY(m_mutex);
    TimePoint m_lastSweep LOCKING_GUARDED_BY(m_mutex);
};

} // namespace Calloway
