#pragma once

#include <cstdint>

namespace Korrin {

// The client that holds an attribute; 0 means free. Client ids are the document connections' ids,
// and 0xFFFFFFFF names changes the server makes itself.
class ServerDataLock
{
public:
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kServerClientId = 0xFFFFFFFF;

    // Takes a free lock for the client; true when the client holds it afterwards.
    bool lock(uint32_t clientId)
    {
        if (m_holder == kFree)
            m_holder = clientId;
        return m_holder == clientId;
    }
    // Frees the lock when the client holds it; true then (and for id 0 on a free lock).
    bool unlock(uint32_t clientId)
    {
        if (m_holder != clientId)
            return false;
        m_holder = kFree;
        return true;
    }
    uint32_t holder() const { return m_holder; }
    // Held by another client than this one.
    bool isLockedAgainst(uint32_t clientId) const { return m_holder != kFree && m_holder != clientId; }

private:
    uint32_t m_holder = kFree;
};

} // namespace Korrin
