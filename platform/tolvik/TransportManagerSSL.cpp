/*
 * Opens a client connection over TLS and hands the socket to the device transport, which then owns
 * it and runs the wire protocol. Certificate errors go to an installed handler that may answer
 * later; without one the link is refused. The CA list is read once when connecting, so it must be
 * set before init, while the handler is looked up only when errors arrive.
 */
#include "tolvik/TransportManagerSSL.h"

#include "ferrow/Trace.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>

namespace Tolvik {

TransportManagerSSL::TransportManagerSSL(const QString& name, bool serverSide)
    : TransportManagerQIODevice(name, serverSide)
{
}

TransportManagerSSL::~TransportManagerSSL() = default;

void TransportManagerSSL::setTlsErrorHandler(TlsErrorHandler handler)
{
    m_tlsErrorHandler = std::move(handler);
}

void TransportManagerSSL::setCaCertificates(const QList<QSslCertificate>& certificates)
{
    m_caCertificates = certificates;
}

bool TransportManagerSSL::init(const QUrl& url)
{
    if (url.scheme() != QLatin1String("ssl") || url.host().isEmpty() || url.port() <= 0) {
        Ferrow::Trace::error("TransportManagerSSL::init # %s: unusable URL %s", qPrintable(transportName()),
                             qPrintable(url.toDisplayString()));
        return false;
    }
    setPeerAddress(url);
    auto* socket = new QSslSocket;
    // This is a copy of the socket's settings, so it has to be set back, and before connecting for
    // the handshake to use it.
    QSslConfiguration configuration = socket->sslConfiguration();
    configuration.addCaCertificates(m_caCertificates);
    socket->setSslConfiguration(configuration);
    // The handshake pauses on certificate errors until the handler decides, possibly later.
    socket->setPauseMode(QAbstractSocket::PauseOnSslErrors);
    QPointer<QSslSocket> guard(socket);
    QPointer<TransportManagerSSL> self(this);
    connect(socket, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), this, [this, guard, self](const QList<QSslError>& errors) {
        auto decide = [guard, self, errors](bool accept) {
            // A late answer counts only while transport and socket both live and the socket is
            // still the current device.
            if (!guard || !self || self->device() != guard)
                return;
            if (accept) {
                // Just the reported errors are waived; resume then continues the paused handshake.
                guard->ignoreSslErrors(errors);
                guard->resume();
            } else {
                self->linkLost(QStringLiteral("TLS certificate refused: %1").arg(errors.value(0).errorString()));
            }
        };
        if (m_tlsErrorHandler)
            m_tlsErrorHandler(errors, decide);
        else
            decide(false);
    });
    setDevice(socket);
    socket->connectToHostEncrypted(url.host(), quint16(url.port()));
    startHandShake();
    // True means that connecting has begun, not that it succeeded.
    return true;
}

} // namespace Tolvik
