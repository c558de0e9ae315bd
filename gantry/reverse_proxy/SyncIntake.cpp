/*
 * Keeps two C callbacks, each with its context, that take connections over from the proxy: one
 * gets a bare descriptor, the other also a session and bytes already decrypted. The extern "C"
 * functions install them on the single instance, and a null callback makes the matching hand-over
 * return false.
 */
#include "reverse_proxy/SyncIntake.h"

#include "locking/ScopedLock.h"

namespace Gantry {

SyncIntake& SyncIntake::instance()
{
    // Never destroyed: the proxy's threads may hand connections over until the process ends.
    static SyncIntake* intake = new SyncIntake;
    return *intake;
}

void SyncIntake::set(GantrySyncIntake intake, void* context)
{
    Locking::ScopedLock lock(m_mutex);
    m_intake = intake;
    m_context = context;
}

bool SyncIntake::present() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_intake != nullptr;
}

bool SyncIntake::handOver(int descriptor, const std::string& clientIp)
{
    Locking::ScopedLock lock(m_mutex);
    if (!m_intake)
        return false;
    // Called with the mutex held, so set() cannot swap the callback or context during a call. Only
    // a return of 1 counts as taken.
    return m_intake(m_context, descriptor, clientIp.empty() ? nullptr : clientIp.c_str()) == 1;
}

void SyncIntake::setTls(GantrySyncTlsIntake intake, void* context)
{
    Locking::ScopedLock lock(m_mutex);
    m_tlsIntake = intake;
    m_tlsContext = context;
}

bool SyncIntake::tlsPresent() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_tlsIntake != nullptr;
}

bool SyncIntake::handOverTls(int descriptor, void* session, const std::string& decrypted)
{
    Locking::ScopedLock lock(m_mutex);
    if (!m_tlsIntake)
        return false;
    // The length travels along because decrypted bytes may contain NULs.
    return m_tlsIntake(m_tlsContext, descriptor, session, decrypted.data(), decrypted.size()) == 1;
}

} // namespace Gantry

extern "C" void SetReverseProxySyncIntake(GantrySyncIntake intake, void* context)
{
    Gantry::SyncIntake::instance().set(intake, context);
}

extern "C" void SetReverseProxySyncTlsIntake(GantrySyncTlsIntake intake, void* context)
{
    Gantry::SyncIntake::instance().setTls(intake, context);
}
