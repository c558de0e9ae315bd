#pragma once

#include <QSslConfiguration>
#include <QString>

namespace Korrin {

// Builds the server's TLS configuration from PEM files: the certificate file (server certificate
// first), an unencrypted RSA private key, and an optional chain file of intermediates.
class SslConfigurationLoader {
public:
    // A null configuration, after a log line naming the file at fault, when anything is missing or unusable.
    static QSslConfiguration load(const QString& certificateFile, const QString& keyFile, const QString& chainFile);
};

} // namespace Korrin
