#include "reverse_proxy/SessionStore.h"

#include "locking/ScopedLock.h"
#include "reverse_proxy/SecureRandom.h"

#include <boost/json.hpp>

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

void sessionStore::save(const std::shared_ptr<webSession>& session)
{
    Locking::ScopedLock lock(m_mutex);
    const auto now = m_now();
    for (auto it = m_sessions.begin(); it != m_sessions.end();)
        it = it->second->expiresAt < now ? m_sessions.erase(it) : std::next(it);
    m_sessions[session->ID] = session;
}

std::shared_ptr<webSession> sessionStore::get(const std::string& id)
{
    Locking::ScopedLock lock(m_mutex);
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return nullptr;
    if (it->second->expiresAt < m_now()) {
        m_sessions.erase(it);
        return nullptr;
    }
    return it->second;
}

void sessionStore::destroy(const std::string& id)
{
    Locking::ScopedLock lock(m_mutex);
    m_sessions.erase(id);
}

std::shared_ptr<webSession> sessionStore::regenerate(const std::shared_ptr<webSession>& old)
{
    Locking::ScopedLock lock(m_mutex);
    if (old)
        m_sessions.erase(old->ID);
    std::shared_ptr<webSession> fresh = createLocked();
    if (old) {
        fresh->Token = old->Token;
        fresh->UserID = old->UserID;
        fresh->Email = old->Email;
        fresh->User = old->User;
    }
    m_sessions[fresh->ID] = fresh;
    return fresh;
}

size_t sessionStore::size() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_sessions.size();
}

} // namespace Gantry
