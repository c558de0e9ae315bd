#include "CoreHelpers.h"

#include "CoreHelpers_p.h"

#include "ferrow/OnceMutex.h"
#include "ferrow/PlatformUtils.h"
#include "ferrow/Trace.h"
#include "ostrel/EnumNames.h"

#include <QDir>
#include <QUuid>
#include <QtEndian>

#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>

namespace Korrin {

namespace {

std::random_device& threadRandomDevice()
{
    thread_local std::random_device device("default");
    return device;
}

QString& quadrelleRoot()
{
    static QString root;
    return root;
}

} // namespace

QByteArray generateUuid()
{
    std::random_device& device = threadRandomDevice();
    uchar bytes[16];
    for (uchar& byte : bytes)
        byte = static_cast<uchar>(device() >> 24);

    // Version 4 in the top bits of the third field, RFC 4122 variant in byte 8.
    quint16 third = qFromLittleEndian<quint16>(bytes + 6);
    third = static_cast<quint16>((third & 0x0FFF) | 0x4000);
    bytes[8] = static_cast<uchar>((bytes[8] & 0x3F) | 0x80);

    const QUuid uuid(qFromLittleEndian<quint32>(bytes), qFromLittleEndian<quint16>(bytes + 4), third,
                     bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return uuid.toByteArray(QUuid::WithoutBraces);
}

void checkForCorruption(const QByteArray& bytes)
{
    if (std::strlen(bytes.constData()) != static_cast<std::size_t>(bytes.size()))
        throw std::invalid_argument("checkForCorruption # string size does not match");
}

const Ostrel::EnumNames& documentStateEnumNames()
{
    static const Ostrel::EnumNames names{
        {"active_autosave", ActiveAutosave},
        {"disabled_autosave", DisabledAutosave},
        {"archived", Archived},
        {"invalidated", Invalidated},
    };
    return names;
}

QByteArray toStateString(DocumentState state)
{
    return documentStateEnumNames().nameOf(state);
}

DocumentState toDocumentState(const QByteArray& name, bool& ok)
{
    const Ostrel::EnumNames::Lookup found = documentStateEnumNames().valueOf(name);
    ok = found.found;
    return static_cast<DocumentState>(found.value);
}

QByteArray toPasswordTypeString(DocumentPasswordType type)
{
    switch (type) {
    case MainPassword:
        return QByteArrayLiteral("main_password");
    case AccessPassword:
        return QByteArrayLiteral("access_password");
    }
    return QByteArray();
}

DocumentPasswordType toPasswordType(int value)
{
    if (value != MainPassword && value != AccessPassword)
        throw std::invalid_argument("Bad password type");
    return static_cast<DocumentPasswordType>(value);
}

const char* toConnectionStateString(ConnectionState state)
{
    switch (state) {
    case Uninitialized:
        return "uninitialized";
    case Connecting:
        return "connecting";
    case Handshake:
        return "handshake";
    case Connected:
        return "connected";
    case ConnectionFailedTemporary:
        return "connection_failed_temporary";
    case ConnectionFailedPermanent:
        return "connection_failed_permanent";
    }
    return "unknown";
}

QString searchQuadrelleRoot(const QString& executablePath)
{
    QDir dir(executablePath);
    while (dir.cdUp()) {
        if (dir.exists(QStringLiteral("qv-brevia/BreviaAssets")))
            return dir.absolutePath() + QStringLiteral("/qv-brevia");
        if (dir.exists(QStringLiteral("BreviaAssets")))
            return dir.absolutePath();
    }
    return QString();
}

QString findQuadrelleRoot()
{
    static bool computed = false;
    std::lock_guard<std::recursive_mutex> lock(Ferrow::onceMutex());
    if (computed)
        return quadrelleRoot();
    computed = true;
    if (qEnvironmentVariableIsSet("QV_QUADRELLE_ROOT")) {
        quadrelleRoot() = QString::fromUtf8(qgetenv("QV_QUADRELLE_ROOT"));
        if (quadrelleRoot().isNull())
            quadrelleRoot() = QStringLiteral("");
    } else {
        quadrelleRoot() = searchQuadrelleRoot(Ferrow::PlatformUtils::getExecutablePath());
        if (quadrelleRoot().isNull())
            Ferrow::Trace::fatal("Failed to determine quadrelle root folder");
    }
    return quadrelleRoot();
}

void setupQuadrelleSearchPath()
{
    static bool done = false;
    std::lock_guard<std::recursive_mutex> lock(Ferrow::onceMutex());
    if (done)
        return;
    done = true;
    const QString root = findQuadrelleRoot();
    if (!root.isNull())
        QDir::addSearchPath(QStringLiteral("quadrelle"), root + QStringLiteral("/BreviaAssets"));
}

} // namespace Korrin
