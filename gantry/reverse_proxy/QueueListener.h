#pragma once

#include "locking/Mutex.h"
#include "reverse_proxy/BreviaTCPConn.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <atomic>
#include <map>
#include <optional>
#include <string>

namespace Gantry {

// The listener from which the HTTP server takes the connections classified as HTTP. A hand-off
// waits until the server takes the connection; after Close every hand-off closes its connection.
// It remembers, by the client's address text, whether each connection came in plain or inside TLS.
class queueListener
{
public:
    explicit queueListener(boost::asio::any_io_executor executor);

    boost::asio::awaitable<void> enqueueConnection(breviaTCPConn conn);
    // None once the listener is closed ("Server is shutting down").
    boost::asio::awaitable<std::optional<breviaTCPConn>> Accept();
    void Close();
    bool shuttingDown() const { return m_inShutdown.load() != 0; }

    void rememberTCPConn(const std::string& address);
    void rememberTLSConn(const std::string& address);
    bool isTCPConn(const std::string& address) const;
    void forgotConn(const std::string& address);

private:
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, breviaTCPConn)> m_queue;
    mutable Locking::Mutex m_mutex; // guards m_level
    std::map<std::string, bool> m_level LOCKING_GUARDED_BY(m_mutex);
    std::atomic<uint32_t> m_inShutdown{0};
};

} // namespace Gantry
