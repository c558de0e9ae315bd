/*
 * Accepts TCP connections and runs them on a small pool of threads that share one I/O context.
 * Each accepted socket gets its own strand and a Connection, which is entered in a registry of
 * weak pointers through added and leaves it through removed. Shutdown has two steps: beginShutdown
 * stops accepting and asks connections to end, then finishShutdown waits for the registry to empty
 * and joins the threads.
 */
#include "restapi_frontend/FrontendServer.h"

#include "locking/ScopedLock.h"
#include "locking/UniqueLock.h"
#include "restapi_frontend/Connection.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

namespace Gantry {

namespace asio = boost::asio;

FrontendServer::FrontendServer(ClientIntf& bridge, std::shared_ptr<const FrontendSettings> (*settings)())
    : m_bridge(bridge), m_settings(settings), m_mux(bridge), m_acceptStrand(asio::make_strand(m_io)),
      m_acceptor(m_acceptStrand)
{
    // The budget is sized once, here. A negative setting gives UINT64_MAX, 4 gives 4096 bytes, and
    // 0 is passed on for create to replace with its default.
    const int64_t kib = m_settings()->HeldBodyBudgetKiB;
    m_heldBodies = HeldBodyBudget::create(kib < 0 ? UINT64_MAX : uint64_t(kib) * 1024);
}

FrontendServer::~FrontendServer()
{
    // Does nothing new after finishShutdown; without it, the threads must still be joined, as
    // destroying a joinable std::thread ends the process.
    m_work.reset();
    m_io.stop();
    for (auto& t : m_threads)
        if (t.joinable())
            t.join();
}

bool FrontendServer::listen(const std::string& address, uint32_t port, std::string& error)
{
    boost::system::error_code ec;
    const asio::ip::address a = asio::ip::make_address(address.empty() ? std::string("0.0.0.0") : address, ec);
    // The port is checked before the cast to 16 bits, which would turn 65536 into 0.
    if (ec || port > 65535) {
        error = "listen tcp " + address + ":" + std::to_string(port) + ": invalid address";
        return false;
    }
    const asio::ip::tcp::endpoint endpoint(a, static_cast<uint16_t>(port));
    // Each step runs only if the one before succeeded, so ec keeps the first error for the
    // message.
    m_acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        m_acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        m_acceptor.bind(endpoint, ec);
    if (!ec)
        m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "listen tcp " + address + ":" + std::to_string(port) + ": " + ec.message();
        return false;
    }
    // Read back from the socket because a requested port of 0 lets the system choose one.
    m_port = m_acceptor.local_endpoint().port();
    // Keeps run() from returning while no handler is pending; without it the threads could end
    // early.
    m_work.emplace(m_io.get_executor());
    accept();
    // hardware_concurrency may return 0, which gives 2 threads; 16 cores give 4.
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < n; ++i)
        m_threads.emplace_back([this] { m_io.run(); });
    return true;
}

void FrontendServer::accept()
{
    auto strand = asio::make_strand(m_io);
    m_acceptor.async_accept(strand, [this, strand](boost::system::error_code ec, asio::ip::tcp::socket s) {
        // An accept may complete just before the acceptor is closed, so its open state is tested
        // besides the abort code. Other errors fall through to the next accept and do not end the
        // loop.
        if (ec == asio::error::operation_aborted || !m_acceptor.is_open())
            return;
        boost::system::error_code ignored;
        if (!ec && Connection::peerGone(s)) {
            // Closed by its peer before it was accepted: closed here at once, not queued for a read.
            s.close(ignored);
        } else if (!ec) {
            s.set_option(asio::ip::tcp::no_delay(true), ignored);
            std::make_shared<Connection>(std::move(s), strand, *this)->start();
        }
        accept();
    });
}

bool FrontendServer::stopping() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_stopping;
}

void FrontendServer::added(Connection* c, std::weak_ptr<Connection> w)
{
    std::shared_ptr<Connection> late;
    {
        // Registering and reading m_stopping under one lock means a connection accepted during
        // shutdown is either in beginShutdown's list or told to stop here.
        Locking::ScopedLock lock(m_mutex);
        m_connections.emplace(c, std::move(w));
        if (m_stopping)
            late = m_connections[c].lock();
    }
    if (late)
        late->stopWhenIdle();
}

void FrontendServer::removed(Connection* c)
{
    Locking::ScopedLock lock(m_mutex);
    m_connections.erase(c);
    m_changed.notify_all();
}

void FrontendServer::beginShutdown()
{
    asio::post(m_acceptStrand, [this] {
        boost::system::error_code ec;
        m_acceptor.close(ec);
    });
    std::vector<std::shared_ptr<Connection>> open;
    {
        Locking::ScopedLock lock(m_mutex);
        m_stopping = true;
        for (auto& [p, w] : m_connections)
            if (auto c = w.lock())
                open.push_back(std::move(c));
    }
    // Called without the mutex, which removed() also takes.
    for (auto& c : open)
        c->stopWhenIdle();
}

bool FrontendServer::finishShutdown(std::chrono::milliseconds limit)
{
    bool clean;
    {
        Locking::UniqueLock lock(m_mutex);
        clean = m_changed.wait_for(lock.native(), limit, [this]() LOCKING_REQUIRES(m_mutex) { return m_connections.empty(); });
    }
    if (!clean) {
        std::vector<std::shared_ptr<Connection>> open;
        {
            Locking::ScopedLock lock(m_mutex);
            for (auto& [p, w] : m_connections)
                if (auto c = w.lock())
                    open.push_back(std::move(c));
        }
        for (auto& c : open)
            c->forceClose();
    }
    // Joins the I/O threads, so this must not be called from one of them.
    m_work.reset();
    m_io.stop();
    for (auto& t : m_threads)
        if (t.joinable())
            t.join();
    m_threads.clear();
    return clean;
}

} // namespace Gantry
