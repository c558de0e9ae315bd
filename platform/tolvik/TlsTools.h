#pragma once

#include <QString>

namespace Tolvik {

// Certificate helpers over OpenSSL.
class TlsTools
{
public:
    // Writes a new RSA 3072 key (unencrypted PEM, mode 0600) and a self-signed X.509 v3 certificate valid for
    // 825 days whose subject alternative name is host. False, with an error log, when anything fails.
    static bool createSelfSignedCert(const QString& keyPath, const QString& certPath, const QString& host);
};

} // namespace Tolvik
