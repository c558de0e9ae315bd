#include "reverse_proxy/SessionStore.h"

#include "locking/ScopedLock.h"
#include "reverse_proxy/SecureRandom.h"

#include <boost/asio/ip/address.hpp>
#include <boost/json.hpp>

#include <algorithm>

#include <cmath>

namespace Gantry {

namespace json = boost::json;

json::value sessionUser::toJson() const
{
    return json::object{{"id", ID}, {"email", Email}, {"name", Name}, {"admin", Admin}};
}

namespace {

// A number written with a fraction or an exponent that is a whole int64 ("7.0", "1e3"); a value out of
// range or not a number (which the conversion could not take) is none.
bool isWholeInt64(double d)
{
    return d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d);
}

} // namespace

std::optional<sessionUser> sessionUser::fromJson(const json::value& value)
{
    if (value.is_null())
        return sessionUser{};
    const json::object* o = value.if_object();
    if (!o)
        return std::nullopt;
    sessionUser u;
    for (const auto& [key, v] : *o) {
        if (v.is_null())
            continue;
        if (key == "id") {
            if (v.is_int64())
                u.ID = v.as_int64();
            else if (v.is_uint64() && v.as_uint64() <= uint64_t(INT64_MAX))
                u.ID = int64_t(v.as_uint64());
            else if (v.is_double() && isWholeInt64(v.as_double()))
                u.ID = int64_t(v.as_double());
            else
                return std::nullopt;
        } else if (key == "email" || key == "name") {
            if (!v.is_string())
                return std::nullopt;
            (key == "email" ? u.Email : u.Name) = std::string(v.as_string());
        } else if (key == "admin") {
            if (!v.is_bool())
                return std::nullopt;
            u.Admin = v.as_bool();
        }
    }
    return u;
}

std::shared_ptr<webSession> sessionStore::createLocked() const
{
    auto s = std::make_shared<webSession>();
    s->ID = SecureRandom::newSessionID();
    s->expiresAt = m_now() + kLifetime;
    return s;
}

std::shared_ptr<webSession> sessionStore::create() const
{
    return createLocked();
}

void sessionStore::dropExpiredLocked()
{
    for (const std::string& id : m_expiry.takeExpired(m_now()))
        m_sessions.erase(id);
}

bool sessionStore::storedLocked(const std::shared_ptr<webSession>& session) const
{
    return session && m_sessions.count(session->ID) > 0;
}

void sessionStore::storeLocked(const std::shared_ptr<webSession>& session, const std::string& group)
{
    dropExpiredLocked();
    m_sessions[session->ID] = session;
    m_expiry.insert(session->ID, session->expiresAt, group);
}

void sessionStore::eraseLocked(const std::string& id)
{
    m_sessions.erase(id);
    m_expiry.erase(id);
}

bool sessionStore::save(const std::shared_ptr<webSession>& session)
{
    Locking::ScopedLock lock(m_mutex);
    dropExpiredLocked();
    if (!storedLocked(session) && m_sessions.size() >= m_maxSessions)
        return false;
    storeLocked(session, {});
    return true;
}

bool sessionStore::saveAnonymous(const std::shared_ptr<webSession>& session, const std::string& group)
{
    Locking::ScopedLock lock(m_mutex);
    dropExpiredLocked();
    if (m_expiry.groupSize(group) >= kAnonymousPerAddress)
        eraseLocked(*m_expiry.oldestOf(group));
    else if (m_expiry.groupedSize() >= m_maxSessions / 2 || m_sessions.size() >= m_maxSessions)
        return false;
    storeLocked(session, group);
    return true;
}

std::shared_ptr<webSession> sessionStore::get(const std::string& id)
{
    Locking::ScopedLock lock(m_mutex);
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return nullptr;
    if (it->second->expiresAt < m_now()) {
        eraseLocked(id);
        return nullptr;
    }
    return it->second;
}

void sessionStore::destroy(const std::string& id)
{
    Locking::ScopedLock lock(m_mutex);
    eraseLocked(id);
}

std::shared_ptr<webSession> sessionStore::regenerate(const std::shared_ptr<webSession>& old)
{
    Locking::ScopedLock lock(m_mutex);
    dropExpiredLocked();
    if (!storedLocked(old) && m_sessions.size() >= m_maxSessions)
        return nullptr;
    if (old)
        eraseLocked(old->ID);
    std::shared_ptr<webSession> fresh = createLocked();
    if (old) {
        fresh->Token = old->Token;
        fresh->UserID = old->UserID;
        fresh->Email = old->Email;
        fresh->User = old->User;
    }
    storeLocked(fresh, {});
    return fresh;
}

std::string sessionStore::addressGroup(const std::string& ip)
{
    boost::system::error_code ec;
    const boost::asio::ip::address address = boost::asio::ip::make_address(ip, ec);
    if (ec || !address.is_v6())
        return ip;
    boost::asio::ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

bool sessionStore::hasRoomForLogin(const std::shared_ptr<webSession>& current)
{
    Locking::ScopedLock lock(m_mutex);
    dropExpiredLocked();
    return storedLocked(current) || m_sessions.size() < m_maxSessions;
}

size_t sessionStore::size() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_sessions.size();
}

} // namespace Gantry
