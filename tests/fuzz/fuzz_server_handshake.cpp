// Feeds arbitrary bundles from a client to the server half of the handshake (stream 0), as the
// transport delivers them. The first byte picks how far a well-formed opening has gone first (none,
// the init key, init key and protocol choice); the rest is split at the first 0xff 0xfe pair into two
// bundles delivered one after the other. A bad bundle must end the handshake with a refusal; any
// crash, hang or sanitizer report is a finding.

#include "FuzzApplication.h"
#include "FuzzBundle.h"
#include "FuzzSeeds.h"

#include "core/MainThreadExecutor.h"
#include "protocol/MessageHandShakeConnect.h"
#include "protocol/MessageHandShakeCredentialsSend.h"
#include "protocol/MessageHandShakeInitKey.h"
#include "protocol/MessageHandShakeReconnect.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"
#include "server/KorrinServer.h"

#include "brisko/BundleCore.h"
#include "tolvik/TransportManagerThreadToThread.h"
#include "tolvik/TransportReceiver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

using namespace Korrin;

using FuzzBundle::bundleOf;

MessageHandShakeInitKey initKey()
{
    MessageHandShakeInitKey message;
    message.key = MessageHandShakeInitKey::defaultKey();
    return message;
}

MessageHandShakeConnect connect()
{
    MessageHandShakeConnect message;
    message.protocols = {"3.2.0", "3.1.1"};
    return message;
}

// One server without storage for the whole run; no login service, so a login is the internal user.
std::shared_ptr<KorrinServer>& serverHolder()
{
    static QTemporaryDir root;
    static std::shared_ptr<KorrinServer> s = [] {
        Settings settings;
        settings.setRoot(root.path());
        settings.setTcpAddress(QStringLiteral("127.0.0.1"));
        settings.setTcpPort(0);
        settings.setSqlEnabled(false);
        settings.setJsonStorageEnabled(false);
        std::shared_ptr<KorrinServer> made = KorrinServer::create(settings, {}, nullptr, nullptr);
        made->start();
        return made;
    }();
    return s;
}

KorrinServer& server()
{
    return *serverHolder();
}

// The handshakes still held at exit go with the server before the type counters they report to.
void releaseServer()
{
    serverHolder().reset();
}

void writeSeeds(const QString& dir)
{
    QDir().mkpath(dir);
    auto save = [&](const char* name, char mode, const QByteArray& bundle) {
        QFile file(dir + QLatin1Char('/') + QLatin1String(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(1, mode) + bundle);
    };
    MessageHandShakeCredentialsSend credentials;
    credentials.token = QStringLiteral("token");
    MessageHandShakeReconnect reconnect;
    reconnect.token = "reconnect-token";
    save("opening", 0, bundleOf(initKey(), connect()));
    save("connect_after_key", 1, bundleOf(connect()));
    save("credentials", 2, bundleOf(credentials));
    save("reconnect", 1, bundleOf(reconnect));
    save("two_bundles", 0, bundleOf(initKey()) + QByteArray("\xff\xfe", 2) + bundleOf(connect(), credentials));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSeeds::writeWhenAsked(writeSeeds);
    FuzzApplication::application();
    server();
    QCoreApplication::processEvents();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int opening = data[0] % 3;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const int cut = rest.indexOf(QByteArray("\xff\xfe", 2));
    const QByteArray first = cut < 0 ? rest : rest.left(cut);
    const QByteArray second = cut < 0 ? QByteArray() : rest.mid(cut + 2);

    auto clientEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("fuzz-client"));
    auto serverEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("fuzz-server"));
    clientEnd->setPeer(serverEnd);
    server().connectTransport(serverEnd);
    static const bool releasedAtExit = (std::atexit(releaseServer), true);
    (void)releasedAtExit;
    auto deliver = [&](const QByteArray& bundle) {
        if (Tolvik::TransportReceiver* receiver = serverEnd->receiver(0))
            receiver->receiveData(0, bundle);
    };
    if (opening >= 1)
        deliver(bundleOf(initKey()));
    if (opening >= 2)
        deliver(bundleOf(connect()));
    deliver(first);
    if (cut >= 0)
        deliver(second);
    // Queued login answers and the erase timers of finished handshakes run here.
    for (int turn = 0; turn < 3; ++turn) {
        server().mainThreadExecutor()->run();
        QCoreApplication::processEvents();
    }
    serverEnd->close();
    clientEnd->close();
    QCoreApplication::processEvents();
    return 0;
}
