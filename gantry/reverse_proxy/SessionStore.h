#pragma once

#include "locking/Mutex.h"
#include "reverse_proxy/ExpiryIndex.h"

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Gantry {

// The user record of the REST API's login answers.
struct sessionUser
{
    int64_t ID = 0;
    std::string Email;
    std::string Name;
    bool Admin = false;

    boost::json::value toJson() const; // {"admin","email","id","name"}
    // Null when the value is not an object of the right field types.
    static std::optional<sessionUser> fromJson(const boost::json::value& value);
};

// One browser session of the web gateway, named by the "brevia.sid" cookie. It counts as logged in
// only with a token; it ends 24 hours after it was made, however it is used.
struct webSession
{
    std::string ID;
    std::string Token;
    int64_t UserID = 0;
    std::string Email;
    sessionUser User;
    bool ShareMode = false;
    std::string ShareCanvasID;
    std::chrono::system_clock::time_point expiresAt;

    bool loggedIn() const { return !Token.empty(); }
};

// The gateway's sessions, in memory only: a restart ends them all. Every operation holds the mutex
// for its whole duration; records are handed out as shared pointers and read without the lock.
// Expired sessions leave in the order they expire, a few at a time, as later operations pass.
// The table holds at most a bound of sessions, of which anonymous ones take at most half, so that
// sessions made without a credential never keep anyone from logging in; beyond the bound a new
// session is refused, and no session is evicted to make room.
class sessionStore
{
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    static constexpr std::chrono::hours kLifetime{24};
    // Anonymous sessions need no credential; one client's address holds at most this many.
    static constexpr size_t kAnonymousPerAddress = 64;
    static constexpr size_t kMaxSessions = 200000;

    explicit sessionStore(Clock now = std::chrono::system_clock::now) : sessionStore(kMaxSessions, std::move(now)) {}
    // A bound of 0 gives kMaxSessions.
    explicit sessionStore(size_t maxSessions, Clock now = std::chrono::system_clock::now)
        : m_now(std::move(now)), m_maxSessions(maxSessions ? maxSessions : kMaxSessions)
    {}

    // A new session with a new id, not yet stored.
    std::shared_ptr<webSession> create() const;
    // Stores the session under its id; expired sessions are dropped on the way. False, with nothing
    // stored, for a new id when the table is full.
    bool save(const std::shared_ptr<webSession>& session);
    // Stores an anonymous session made for a client, whose group of addresses (see addressGroup)
    // keeps only its newest kAnonymousPerAddress anonymous sessions. False, with nothing stored,
    // when anonymous sessions fill their half of the table.
    bool saveAnonymous(const std::shared_ptr<webSession>& session, const std::string& group);
    // Null when absent or expired; an expired session is removed.
    std::shared_ptr<webSession> get(const std::string& id);
    void destroy(const std::string& id);
    // Drops the old session's id and stores a new session carrying its login, so an id that existed
    // before a login never becomes a logged-in one. Null, with nothing changed, when there is no old
    // session and the table is full.
    std::shared_ptr<webSession> regenerate(const std::shared_ptr<webSession>& old);
    // Whether a login that replaces this session (none for a client without one) would find room.
    bool hasRoomForLogin(const std::shared_ptr<webSession>& current);
    size_t size() const;
    size_t maxSessions() const { return m_maxSessions; }

    // The unit in which one client's entries are counted: an IPv4 address, or the /64 network of an
    // IPv6 address (what one subscriber is usually given); the text itself when it is no address.
    static std::string addressGroup(const std::string& ip);

private:
    std::shared_ptr<webSession> createLocked() const;
    void storeLocked(const std::shared_ptr<webSession>& session, const std::string& group) LOCKING_REQUIRES(m_mutex);
    void eraseLocked(const std::string& id) LOCKING_REQUIRES(m_mutex);
    void dropExpiredLocked() LOCKING_REQUIRES(m_mutex);
    bool storedLocked(const std::shared_ptr<webSession>& session) const LOCKING_REQUIRES(m_mutex);

    Clock m_now;
    const size_t m_maxSessions;
    mutable Locking::Mutex m_mutex;
    std::map<std::string, std::shared_ptr<webSession>> m_sessions LOCKING_GUARDED_BY(m_mutex);
    ExpiryIndex m_expiry LOCKING_GUARDED_BY(m_mutex);
};

} // namespace Gantry
