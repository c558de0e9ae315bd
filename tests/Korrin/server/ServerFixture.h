#pragma once

#include "server/KorrinServer.h"
#include "server/ServerHandShakeHandler.h"
#include "support/server/HandShakePeer.h"
#include "support/server/RecordingClientConnection.h"
#include "support/server/ServerClient.h"
#include "support/server/StorelessServer.h"
#include "support/WaitFor.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// A started server without storage on a free loopback port, whose finished handshakes become
// recording client connections. It remembers every handshake handler it makes.
class ServerFixture {
public:
    using Transport = TestSupport::ServerClient::Transport;

    explicit ServerFixture(const Korrin::Settings& settings = {})
    {
        server = TestSupport::StorelessServer::create(m_root.path(), settings);
        Korrin::ServerComponents components;
        components.makeConnection = TestSupport::RecordingClientConnection::factory(&connections);
        server->setComponents(components);
        server->setHandShakeFactory([this](const std::shared_ptr<Korrin::KorrinServer>& s,
                                           const std::shared_ptr<Tolvik::TransportManager>& transport, uint32_t id,
                                           bool internal) {
            auto handler = std::make_shared<Korrin::ServerHandShakeHandler>(s, transport, id, internal);
            handlers.push_back(handler);
            return handler;
        });
        started = server->start();
    }

    ~ServerFixture()
    {
        connections.clear();
        server.reset();
        handlers.clear();
    }

    uint16_t port() const { return server->tcpServer().serverPort(); }

    std::unique_ptr<TestSupport::HandShakePeer> connect(Transport transport)
    {
        const size_t before = handlers.size();
        std::unique_ptr<TestSupport::HandShakePeer> peer = transport == Transport::InProcess
            ? TestSupport::HandShakePeer::inProcess(*server)
            : TestSupport::HandShakePeer::tcp(port());
        // A TCP client is accepted from the event loop.
        TestSupport::waitFor([&] { return handlers.size() > before; });
        return peer;
    }

    // The handler of the latest intake.
    std::shared_ptr<Korrin::ServerHandShakeHandler> lastHandler() const
    {
        return handlers.empty() ? nullptr : handlers.back();
    }

    QTemporaryDir m_root;
    std::shared_ptr<Korrin::KorrinServer> server;
    std::vector<std::shared_ptr<TestSupport::RecordingClientConnection>> connections;
    // Held strongly, so a failed handshake's handler can still be asked after the server dropped it.
    std::vector<std::shared_ptr<Korrin::ServerHandShakeHandler>> handlers;
    bool started = false;
};

inline const char* transportName(ServerFixture::Transport transport)
{
    return TestSupport::ServerClient::transportName(transport);
}
