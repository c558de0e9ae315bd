#pragma once

#include "tolvik/TransportManagerQIODevice.h"

#include <QList>
#include <QSslCertificate>
#include <QSslError>

#include <functional>

namespace Tolvik {

// The device transport over TLS for "ssl://host:port" clients; the preamble travels inside TLS.
class TransportManagerSSL : public TransportManagerQIODevice
{
    Q_OBJECT
public:
    // Called with the certificate errors of a handshake; decide(true) accepts them, decide(false) refuses.
    // decide may be called later, from the transport's thread.
    using TlsErrorHandler = std::function<void(QList<QSslError> errors, std::function<void(bool)> decide)>;

    TransportManagerSSL(const QString& name, bool serverSide);
    ~TransportManagerSSL() override;

    void setTlsErrorHandler(TlsErrorHandler handler);
    // Trusted in addition to the system's CA certificates.
    void setCaCertificates(const QList<QSslCertificate>& certificates);
    // Connects to an "ssl://" URL; false for another scheme or a URL without host or port.
    bool init(const QUrl& url);

private:
    TlsErrorHandler m_tlsErrorHandler;
    QList<QSslCertificate> m_caCertificates;
};

} // namespace Tolvik
