#pragma once

#include "interop/gantry.h"
#include "locking/Mutex.h"

#include <string>

namespace Gantry {

// The sync server of this process that takes recognised sync connections over from the proxy, when
// the application has set one (plain sockets, and TLS sessions with their sockets). The mutex is held while the intake is called, so removing it waits for
// a hand-over under way.
class SyncIntake
{
public:
    static SyncIntake& instance();

    void set(GantrySyncIntake intake, void* context);
    bool present() const;
    // Gives the descriptor to the intake; false, with the descriptor still the caller's, when there is
    // none or it refused. clientIp: empty when the socket's own peer is the client.
    bool handOver(int descriptor, const std::string& clientIp);

    void setTls(GantrySyncTlsIntake intake, void* context);
    bool tlsPresent() const;
    // Gives the descriptor with its TLS session and the decrypted bytes not yet consumed to the TLS
    // intake; false, with both still the caller's, when there is none or it refused.
    bool handOverTls(int descriptor, void* session, const std::string& decrypted);

private:
    mutable Locking::Mutex m_mutex;
    GantrySyncIntake m_intake LOCKING_GUARDED_BY(m_mutex) = nullptr;
    void* m_context LOCKING_GUARDED_BY(m_mutex) = nullptr;
    GantrySyncTlsIntake m_tlsIntake LOCKING_GUARDED_BY(m_mutex) = nullptr;
    void* m_tlsContext LOCKING_GUARDED_BY(m_mutex) = nullptr;
};

} // namespace Gantry
