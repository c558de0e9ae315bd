#pragma once

#include "tolvik/TransportManager.h"
#include "tolvik/TransportReceiver.h"

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace TestSupport {

// The far end of a transport, driven by a test: records each bundle it receives, on every stream, and
// sends what the test gives it. A hook sees each bundle as it arrives, so a script can answer at once.
// Lives on the thread of its transport (the Qt main thread in the tests).
class ScriptedPeer : public Tolvik::TransportReceiver
{
public:
    struct Bundle {
        int stream;
        QByteArray bytes;
    };
    using Hook = std::function<void(ScriptedPeer& peer, int stream, const QByteArray& bundle)>;

    explicit ScriptedPeer(std::shared_ptr<Tolvik::TransportManager> transport);
    ~ScriptedPeer() override;

    void receiveData(int stream, const QByteArray& bundle) override;

    void send(int stream, const QByteArray& bundle);
    void setHook(Hook hook) { m_hook = std::move(hook); }

    const std::vector<Bundle>& received() const { return m_received; }
    std::vector<QByteArray> receivedOn(int stream) const;
    // Processes events until count bundles have arrived on the stream; false after the time-out.
    bool waitForBundles(int stream, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    const std::shared_ptr<Tolvik::TransportManager>& transport() const { return m_transport; }

private:
    std::shared_ptr<Tolvik::TransportManager> m_transport;
    std::vector<Bundle> m_received;
    Hook m_hook;
};

// A listening TCP server on 127.0.0.1, port 0, whose every accepted connection becomes a server-side
// transport with a ScriptedPeer on it; with a certificate and key the connections speak TLS. The hook
// given here is set on every new peer.
class ScriptedTcpServer
{
public:
    ScriptedTcpServer();
    ScriptedTcpServer(const QSslCertificate& certificate, const QSslKey& key);
    ~ScriptedTcpServer();

    quint16 port() const;
    QUrl url(const char* scheme = "tcp") const;
    void setHook(ScriptedPeer::Hook hook) { m_hook = std::move(hook); }

    const std::vector<std::unique_ptr<ScriptedPeer>>& peers() const { return m_peers; }
    bool waitForPeers(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    class Listener;
    void adopt(std::shared_ptr<Tolvik::TransportManager> transport);

    std::unique_ptr<Listener> m_server;
    std::vector<std::unique_ptr<ScriptedPeer>> m_peers;
    ScriptedPeer::Hook m_hook;
};

} // namespace TestSupport
