#pragma once

#include "accounts/AuthRecords.h"
#include "accounts/TokenHash.h"
#include "futures/Future.h"
#include "locking/Mutex.h"
#include "ostrel/Reference.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Korrin {
class KorrinServer;
}

namespace Calloway {

// Validated REST tokens, so that a busy caller is not checked against the account database (and its
// token not hashed again) on every request. An entry is trusted for a short time only and never beyond
// the token's end of validity; revoking or logging out a token, and changing or deleting its user, drop
// the affected entries at once. Entries are keyed by a digest of the plain token, never the token itself.
// Thread-safe: requests look up on the front end's threads, the account events arrive on the database's.
class TokenCache {
public:
    using Clock = std::chrono::steady_clock;

    // How long a validated token is trusted without asking the database again.
    static constexpr std::chrono::milliseconds kTrustTime{2000};
    // Entries kept at most; a full cache starts over.
    static constexpr std::size_t kMaxEntries = 20000;

    explicit TokenCache(Korrin::KorrinServer& server);
    ~TokenCache();
    TokenCache(const TokenCache&) = delete;
    TokenCache& operator=(const TokenCache&) = delete;

    // The token's user and stored record: from the cache when trusted, else from the authentication
    // handler, with its failures.
    Futures::Future<Korrin::UserAndToken> validate(const QString& plainToken);

    void dropToken(const Korrin::TokenHash& hash);
    void dropUser(int userId);
    void clear();

    std::size_t size() const;

private:
    struct Entry {
        Korrin::UserAndToken identity;
        Clock::time_point trustedUntil;
    };
    // Shared with the validations under way, which may complete after the cache is gone.
    struct State {
        Locking::Mutex mutex;
        QHash<QByteArray, Entry> entries LOCKING_GUARDED_BY(mutex);
        // Raised by every drop, so that a validation that began before a revocation does not store its result.
        uint64_t generation LOCKING_GUARDED_BY(mutex) = 0;

        void remember(const QByteArray& key, const Korrin::UserAndToken& identity, uint64_t since);
        template <typename Match>
        void drop(Match match);
    };

    static bool usable(const Entry& entry, Clock::time_point now);

    Korrin::KorrinServer& m_server;
    std::shared_ptr<State> m_state;
    // Last, so that the listeners are gone before the entries.
    Ostrel::Reference m_lifetime;
};

} // namespace Calloway
