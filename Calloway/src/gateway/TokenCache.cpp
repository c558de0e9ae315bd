/*
 * Looks a token up by its digest and answers at once from a usable entry; otherwise the
 * authentication handler validates it and the result is stored on completion. Account events reach
 * the same table through the drop methods, possibly while a validation is running. The generation
 * number, read at the lookup and compared at the store, settles that race.
 */
#include "Calloway/gateway/TokenCache.h"

#include "accounts/AuthHandler.h"
#include "accounts/UserManager.h"
#include "locking/ScopedLock.h"
#include "server/KorrinServer.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <stdexcept>

namespace Calloway {

namespace {

QByteArray keyOf(const QString& plainToken)
{
    return QCryptographicHash::hash(plainToken.toUtf8(), QCryptographicHash::Sha256);
}

} // namespace

TokenCache::TokenCache(Korrin::KorrinServer& server)
    : m_server(server)
    , m_state(std::make_shared<State>())
{
    // Called on the raising thread, so that the entry is gone before the revocation is reported done.
    if (const auto auth = m_server.authHandler())
        auth->tokenDeleted.addListener(m_lifetime.weak(),
                                       [this](Korrin::TokenHash hash, Korrin::TokenFlags, int) { dropToken(hash); });
    if (Korrin::UserManager* users = m_server.userManager()) {
        users->userUpdated.addListener(m_lifetime.weak(), [this](Korrin::User user, bool) { dropUser(user.id); });
        users->userDeleted.addListener(m_lifetime.weak(), [this](int userId) { dropUser(userId); });
    }
}

TokenCache::~TokenCache() = default;

Futures::Future<Korrin::UserAndToken> TokenCache::validate(const QString& plainToken)
{
    const QByteArray key = keyOf(plainToken);
    uint64_t since = 0;
    {
        Locking::ScopedLock lock(m_state->mutex);
        const auto found = m_state->entries.constFind(key);
        if (found != m_state->entries.constEnd() && usable(*found, Clock::now()))
            return Futures::makeFuture(found->identity);
        // Read under the same lock as the failed lookup and before the validation starts; read any
        // later, it could already include a drop that the validation missed.
        since = m_state->generation;
    }
    const auto auth = m_server.authHandler();
    if (!auth)
        return Futures::makeFuture<Korrin::UserAndToken>(std::runtime_error("No authentication handler"));
    // A failed validation skips this continuation, so only successes are stored.
    return auth->validateToken(plainToken).thenValue([state = m_state, key, since](Korrin::UserAndToken identity) {
        state->remember(key, identity, since);
        return identity;
    });
}

bool TokenCache::usable(const Entry& entry, Clock::time_point now)
{
    if (now >= entry.trustedUntil)
        return false;
    const QDateTime& validUntil = entry.identity.token.validUntil;
    // A token without a valid end date does not run out.
    return !validUntil.isValid() || validUntil >= QDateTime::currentDateTimeUtc();
}

void TokenCache::State::remember(const QByteArray& key, const Korrin::UserAndToken& identity, uint64_t since)
{
    Locking::ScopedLock lock(mutex);
    // If the lookup read 7 and a drop made it 8 meanwhile, the identity still goes to the caller
    // but is not stored. A drop for an unrelated token has the same effect, at the cost of one
    // more validation.
    if (since != generation)
        return;
    if (entries.size() >= int(kMaxEntries))
        entries.clear();
    // The trust time runs from the store and lookups do not extend it, so even a busy token is
    // validated again.
    entries.insert(key, Entry{identity, Clock::now() + kTrustTime});
}

template <typename Match>
void TokenCache::State::drop(Match match)
{
    Locking::ScopedLock lock(mutex);
    // Raised even when no entry matches, because the affected token may be one still being
    // validated.
    ++generation;
    for (auto it = entries.begin(); it != entries.end();) {
        if (match(it->identity))
            it = entries.erase(it);
        else
            ++it;
    }
}

void TokenCache::dropToken(const Korrin::TokenHash& hash)
{
    m_state->drop([&hash](const Korrin::UserAndToken& identity) { return identity.token.tokenHash == hash; });
}

void TokenCache::dropUser(int userId)
{
    m_state->drop([userId](const Korrin::UserAndToken& identity) { return identity.user.id == userId; });
}

void TokenCache::clear()
{
    m_state->drop([](const Korrin::UserAndToken&) { return true; });
}

std::size_t TokenCache::size() const
{
    Locking::ScopedLock lock(m_state->mutex);
    return std::size_t(m_state->entries.size());
}

} // namespace Calloway
