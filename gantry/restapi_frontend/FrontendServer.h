#pragma once

#include "interop/ClientIntf.h"
#include "locking/Mutex.h"
#include "restapi_frontend/FrontendSettings.h"
#include "restapi_frontend/HeldBodyBudget.h"
#include "restapi_frontend/Mux.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include <condition_variable>
#include <chrono>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Gantry {

class Connection;

// One run of the HTTP front end: the listener, its I/O threads and the open connections.
class FrontendServer
{
public:
    FrontendServer(ClientIntf& bridge, std::shared_ptr<const FrontendSettings> (*settings)());
    ~FrontendServer();

    // Opens the listener and starts serving; false with the error text when it cannot listen.
    bool listen(const std::string& address, uint32_t port, std::string& error);
    uint16_t port() const { return m_port; }
    // Closes the listener; idle connections close now, busy ones once their request has ended.
    void beginShutdown();
    // Waits up to the limit for the connections to close, closes the rest and stops the I/O threads;
    // false when connections were still open at the limit.
    bool finishShutdown(std::chrono::milliseconds limit);

    ClientIntf& bridge() { return m_bridge; }
    const Mux& mux() const { return m_mux; }
    std::shared_ptr<const FrontendSettings> settings() const { return m_settings(); }
    bool stopping() const;
    // The bytes of the bodies that all connections hold whole.
    HeldBodyBudget& heldBodies() { return *m_heldBodies; }

    void added(Connection* c, std::weak_ptr<Connection> w);
    void removed(Connection* c);

private:
    void accept();

    // Declared first: connections leave the registry while the I/O context is destroyed.
    mutable Locking::Mutex m_mutex;
    std::condition_variable m_changed;
    std::map<Connection*, std::weak_ptr<Connection>> m_connections LOCKING_GUARDED_BY(m_mutex);
    bool m_stopping LOCKING_GUARDED_BY(m_mutex) = false;

    ClientIntf& m_bridge;
    std::shared_ptr<const FrontendSettings> (*m_settings)();
    Mux m_mux;
    std::shared_ptr<HeldBodyBudget> m_heldBodies;
    boost::asio::io_context m_io;
    // The acceptor's handlers and its closing at shutdown run on one strand: the accept loop re-arms the
    // acceptor from its handler on one I/O thread while the shutdown closes it.
    boost::asio::strand<boost::asio::io_context::executor_type> m_acceptStrand;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
    std::vector<std::thread> m_threads;
    uint16_t m_port = 0;
};

} // namespace Gantry
