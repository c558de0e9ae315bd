#pragma once

#include "locking/Mutex.h"

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Gantry {

// One web client's WebSocket connection to the media service: its signalling payloads go out
// unchanged, every message of the service comes back through onDownstream. Payloads sent before
// the connection is made wait and go first, in order. It runs on a strand of its own.
class mediaRelay : public std::enable_shared_from_this<mediaRelay>
{
public:
    using Downstream = std::function<void(std::string)>;
    static constexpr size_t kMessageLimit = 32768;

    static std::shared_ptr<mediaRelay> make(std::string url, std::string peerID, Downstream onDownstream,
                                            std::function<void()> onUpstreamClose);
    // The base address with "peerId=" and the escaped peer id added to its query.
    static std::string buildMediaURL(const std::string& base, const std::string& peerID);

    // A failure's text when the service cannot be reached.
    boost::asio::awaitable<std::optional<std::string>> connect();
    void send(std::string payload);
    // Ends the relay for good, closing the connection with 1000; no onUpstreamClose follows.
    void close();

    class Connection;

private:
    mediaRelay(std::string url, std::string peerID, Downstream onDownstream, std::function<void()> onUpstreamClose);
    void ended();

    const std::string m_url;
    const std::string m_peerID;
    const Downstream m_onDownstream;
    const std::function<void()> m_onUpstreamClose;
    Locking::Mutex m_mu; // guards conn, pending, open and closed
    std::shared_ptr<Connection> m_conn LOCKING_GUARDED_BY(m_mu);
    std::deque<std::string> m_pending LOCKING_GUARDED_BY(m_mu);
    bool m_open LOCKING_GUARDED_BY(m_mu) = false;
    bool m_closed LOCKING_GUARDED_BY(m_mu) = false;
};

} // namespace Gantry
