#include "reverse_proxy/QueueListener.h"

#include "locking/ScopedLock.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace Gantry {

namespace asio = boost::asio;

queueListener::queueListener(asio::any_io_executor executor) : m_queue(std::move(executor), 0)
{
}

asio::awaitable<void> queueListener::enqueueConnection(breviaTCPConn conn)
{
    if (shuttingDown()) {
        conn.close();
        co_return;
    }
    // A send that meets a closed queue fails, so no connection is left in it.
    auto [ec] = co_await m_queue.async_send(boost::system::error_code(), conn, asio::as_tuple(asio::use_awaitable));
    if (ec)
        conn.close();
}

asio::awaitable<std::optional<breviaTCPConn>> queueListener::Accept()
{
    auto [ec, conn] = co_await m_queue.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec)
        co_return std::nullopt;
    if (shuttingDown()) {
        conn.close();
        co_return std::nullopt;
    }
    co_return conn;
}

void queueListener::Close()
{
    m_inShutdown.store(1);
    m_queue.close();
}

void queueListener::rememberTCPConn(const std::string& address)
{
    Locking::ScopedLock lock(m_mutex);
    m_level[address] = true;
}

void queueListener::rememberTLSConn(const std::string& address)
{
    Locking::ScopedLock lock(m_mutex);
    m_level[address] = false;
}

bool queueListener::isTCPConn(const std::string& address) const
{
    Locking::ScopedLock lock(m_mutex);
    const auto found = m_level.find(address);
    return found != m_level.end() && found->second;
}

void queueListener::forgotConn(const std::string& address)
{
    Locking::ScopedLock lock(m_mutex);
    m_level.erase(address);
}

} // namespace Gantry
