#include "server-app/BreviaServer.h"

#include "server/KorrinServer.h"

#include "ferrow/BGThread.h"
#include "ferrow/BramwellVersion.h"
#include "ferrow/LockFile.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "ferrow/VersionString.h"
#include "varnet/MainThread.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

namespace BreviaServer {

namespace {

// How long stop() keeps running the SDK's main-thread queue before it gives up on what is left.
constexpr std::chrono::seconds kStopDrainLimit{30};

QString lockPathFor(const QFileInfo& configFile)
{
    const QByteArray digest =
        QCryptographicHash::hash(configFile.absoluteFilePath().toUtf8(), QCryptographicHash::Sha224).toHex();
    return QDir::tempPath() + QStringLiteral("/.qv-brevia-") + QString::fromLatin1(digest) + QStringLiteral(".lock");
}

// The error text of access(2) for writing path, or of its nearest existing parent folder when path is not
// there yet; nothing when the server may write there. A read-only mount fails it even for root.
std::optional<QString> writeRefusal(const QString& path, bool folder)
{
    QFileInfo place(path);
    if (place.exists() && folder && !place.isDir())
        return QStringLiteral("not a folder");
    // A folder not made yet is made in its nearest existing parent.
    while (!place.exists() && !place.isRoot())
        place.setFile(place.absolutePath());
    const int mode = place.isDir() ? W_OK | X_OK : R_OK | W_OK;
    if (::access(QFile::encodeName(place.absoluteFilePath()).constData(), mode) == 0)
        return std::nullopt;
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The folders (and the account database) the server writes while it runs; a server that cannot write
// them would serve and then lose every change, so the start is refused with the folder named.
bool dataFoldersWritable(const Korrin::Settings& settings)
{
    struct Place {
        QString path;
        const char* key;
        bool folder;
    };
    std::vector<Place> places;
    if (settings.isJsonStorageEnabled()) {
        places.push_back({settings.jsonStorageRootDir(), "json-storage/root-dir", true});
        const QString accounts = settings.jsonStorageRootDir() + QStringLiteral("/users.db");
        if (QFileInfo::exists(accounts))
            places.push_back({accounts, "json-storage/root-dir", false});
    }
    places.push_back({settings.assetDir(), "system/asset-directory", true});
    places.push_back({settings.mipmapCacheDir(), "system/mipmap-cache-directory", true});
    bool writable = true;
    for (const Place& place : places) {
        if (place.path.isEmpty())
            continue;
        if (const std::optional<QString> refusal = writeRefusal(place.path, place.folder)) {
            Ferrow::Trace::error("BreviaServer::init # Cannot write to %s (%s): %s", place.path.toUtf8().constData(),
                                 place.key, refusal->toUtf8().constData());
            writable = false;
        }
    }
    return writable;
}

} // namespace

BreviaServer::BreviaServer(const QFileInfo& configFile)
    : m_configFile(configFile)
    , m_lockFile(std::make_unique<Ferrow::LockFile>(lockPathFor(configFile), false,
                                                    Ferrow::LockFile::Check::OwnRegularFile))
    , m_backgroundThreads(Ferrow::BGThread::instance())
{
    m_mainThreadPumpTimer.setInterval(200);
    connect(&m_mainThreadPumpTimer, &QTimer::timeout, this, [] { Varnet::mainThread()->run(0.05, 0.05); },
            Qt::DirectConnection);
}

BreviaServer::~BreviaServer() = default;

bool BreviaServer::isLocked() const
{
    return m_lockFile->isLocked();
}

QString BreviaServer::lockFilePath() const
{
    return m_lockFile->path();
}

bool BreviaServer::init()
{
    FERROW_ASSERT_THREAD(this);
    const QString path = m_configFile.absoluteFilePath();
    const QByteArray pathText = path.toUtf8();
    Ferrow::Trace::info("BreviaServer::init # QV Brevia server %s", versionString().constData());
    Ferrow::Trace::info("BreviaServer::init # %s", Ferrow::bramwellVersionString(Ferrow::VersionForm::Long).constData());
    Ferrow::Trace::info("BreviaServer::init # QV Brevia server using configuration file %s", pathText.constData());
    const QFileInfo file(path);
    if (!file.exists()) {
        Ferrow::Trace::error("BreviaServer::init # Configuration file does not exist: %s", pathText.constData());
        return false;
    }
    if (!file.isReadable()) {
        Ferrow::Trace::error("BreviaServer::init # Configuration file is not readable");
        return false;
    }
    if (!file.isWritable())
        Ferrow::Trace::warning("BreviaServer::init # Configuration file is read-only");
    if (!isLocked()) {
        Ferrow::Trace::error("BreviaServer::init # QV Brevia quadrelle server is already running");
        return false;
    }
    std::optional<Korrin::Settings> loaded = Korrin::Settings::load(path);
    if (!loaded) {
        Ferrow::Trace::error("BreviaServer::init # Failed to parse %s", pathText.constData());
        return false;
    }
    settings() = std::move(*loaded);
    if (!dataFoldersWritable(settings()))
        return false;

    const bool tls = settings().isSslAccessEnabled();
    if (tls)
        logConfiguredCertificateSettings();
    if (tls && settings().sslCertificateFile().isEmpty() && settings().sslCertificateKeyFile().isEmpty()) {
        Ferrow::Trace::warning(
            "BreviaServer::init # SSL is enabled but both 'certificates/certificate-file' and "
            "'certificates/certificate-key-file' are empty in %s, so the server will generate and serve a "
            "SELF-SIGNED certificate for '%s'. Any certificate installed on this machine is NOT in use. Clients "
            "will reject this certificate unless they have been told to trust it explicitly.",
            pathText.constData(), settings().externalURL().host(QUrl::FullyEncoded).toUtf8().constData());
        if (!generateSelfSignedCertIfNeeded()) {
            Ferrow::Trace::error("BreviaServer::init # Failed to generate self-signed SSL certificates");
            return false;
        }
    }
    if (!verifySettings()) {
        Ferrow::Trace::error("BreviaServer::init # QV Brevia server failed to start with configuration file '%s'",
                             pathText.constData());
        return false;
    }
    return BreviaServerCore::init();
}

bool BreviaServer::start()
{
    FERROW_ASSERT_THREAD(this);
    createServerIfNeeded();
    server()->overrideServerVersion(Ferrow::VersionString(breviaVersion().constData()));
    m_mainThreadPumpTimer.start(200);
    return BreviaServerCore::start();
}

bool BreviaServer::stop()
{
    FERROW_ASSERT_THREAD(this);
    m_mainThreadPumpTimer.stop();
    const bool stored = BreviaServerCore::stop();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + kStopDrainLimit;
    Varnet::LimitedTimeExecutor* executor = Varnet::mainThread();
    while (!executor->run(1.0, 1.0)) {
        if (Clock::now() >= deadline) {
            // Work that keeps queueing more would hold the process for ever; it is left unrun.
            Ferrow::Trace::error("BreviaServer::stop # The SDK's main-thread queue was not empty after %lld s; "
                                 "leaving the rest unrun",
                                 static_cast<long long>(kStopDrainLimit.count()));
            break;
        }
    }
    return stored;
}

} // namespace BreviaServer
