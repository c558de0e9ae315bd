#pragma once

#include "ostrel/Node.h"

#include <memory>

namespace Korrin {

class ClientToServerConnection;
class ClientToServerConnectionInternal;
class ConnectionManagerInternal;

// Full reconnection: once its connection core has failed for good, opens brand-new connections to the same
// server every 5000 ms until one completes a handshake, and swaps it into the application's connection
// object. Owned by the core; main thread only.
class ReconnectionHelper : public Ostrel::Node, public std::enable_shared_from_this<ReconnectionHelper>
{
public:
    static constexpr int kRetryDelayMs = 5000;

    explicit ReconnectionHelper(const std::shared_ptr<ClientToServerConnectionInternal>& core);
    ~ReconnectionHelper() override;

    void startReconnect();
    void checkReconnect();

    const std::shared_ptr<ClientToServerConnection>& trial() const { return m_trial; }

private:
    void dropTrial();

    std::weak_ptr<ClientToServerConnectionInternal> m_core;
    std::shared_ptr<ClientToServerConnection> m_trial;
    int64_t m_trialListener = -1;
    std::weak_ptr<ConnectionManagerInternal> m_manager;
};

} // namespace Korrin
