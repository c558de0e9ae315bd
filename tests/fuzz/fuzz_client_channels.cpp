// Feeds arbitrary bundles from the server to a client connection's handshake (stream 0), flush
// (stream 10) and document (stream 8) receivers, as the transport delivers them. The first byte picks the
// stream and whether the handshake has been answered with an accepted protocol first; the rest is the
// bundle. A bad bundle must
// stop the connection with a reason; any crash or sanitizer report is a finding.

#include "FuzzApplication.h"
#include "FuzzBundle.h"
#include "FuzzSeeds.h"

#include "client/ClientDocumentHandler.h"
#include "client/ClientToServerConnection.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/ConnectionManager.h"
#include "protocol/MessageDocumentChangeState.h"
#include "protocol/MessageDocumentInfoList.h"
#include "protocol/MessageHandShakeConfig.h"
#include "protocol/MessageHandShakeConnectResponse.h"
#include "protocol/MessageHandShakeCredentialsResponse.h"
#include "protocol/MessageHandShakeSetConnectionId.h"
#include "protocol/MessageHandShakeSetToken.h"
#include "protocol/MessageWriter.h"

#include "brisko/BundleCore.h"
#include "tolvik/TransportManagerThreadToThread.h"
#include "tolvik/TransportReceiver.h"
#include "varnet/LimitedTimeExecutor.h"
#include "varnet/MainThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <memory>

namespace {

using namespace Korrin;

using FuzzBundle::bundleOf;

MessageHandShakeConnectResponse accepted()
{
    MessageHandShakeConnectResponse response;
    response.accepted = MessageHandShakeConnectResponse::Accept;
    response.protocol = "3.2.0";
    response.serverVersion = "4.0.0";
    response.serverId = "fuzz";
    return response;
}

ConnectionManager& manager()
{
    static const std::shared_ptr<ConnectionManager> m =
        std::make_shared<ConnectionManager>(nullptr, QMap<QByteArray, unsigned int>{{"quillon", 1}});
    return *m;
}

void writeSeeds(const QString& dir)
{
    QDir().mkpath(dir);
    auto save = [&](const char* name, char mode, const QByteArray& bundle) {
        QFile file(dir + QLatin1Char('/') + QLatin1String(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(1, mode) + bundle);
    };
    MessageHandShakeConfig config;
    config.config.insert("system/server-name", "Fuzz");
    MessageHandShakeSetConnectionId id;
    id.connectionId = 3;
    MessageHandShakeCredentialsResponse credentials;
    credentials.username = QStringLiteral("alice");
    MessageHandShakeSetToken token;
    token.token = "token";
    save("connect_response", 0, bundleOf(accepted(), config, id));
    save("login", 2, bundleOf(credentials, token));
    QByteArray flush;
    flush.append("\xbd\x02\x00\x00\x01\x00\x00\x00", 8);
    save("flush_response", 1, flush);
    MessageDocumentInfoList list;
    list.completeList = true;
    MessageDocumentInfoList::Info info;
    info.documentId = "doc-1";
    info.stateName = "active_autosave";
    list.documents.append(info);
    MessageDocumentChangeState state;
    state.documentId = "doc-1";
    state.stateName = "archived";
    save("document_list", 4, bundleOf(list, state));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSeeds::writeWhenAsked(writeSeeds);
    FuzzApplication::application();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int stream = (data[0] & 1) ? 10 : 0;
    const bool answered = (data[0] & 2) != 0;
    const QByteArray bundle(reinterpret_cast<const char*>(data + 1), int(size - 1));

    auto clientEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("fuzz-client"));
    auto serverEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("fuzz-server"));
    clientEnd->setPeer(serverEnd);
    auto connection = manager().openConnection(clientEnd, false, false, QStringLiteral("token"));
    connection->flush();
    if (answered) {
        if (auto* handshake = clientEnd->receiver(0))
            handshake->receiveData(0, bundleOf(accepted()));
    }
    if (data[0] & 4) {
        // The document handler of a connection whose handshake has finished.
        auto handler = std::make_shared<ClientDocumentHandler>(*connection->core(), clientEnd);
        handler->requestListOfAllDocumentsFromServer();
        handler->receiveData(8, bundle);
        handler->processIncomingMessages();
    } else if (auto* receiver = clientEnd->receiver(stream)) {
        receiver->receiveData(stream, bundle);
    }
    manager().update();
    connection.reset();
    QCoreApplication::processEvents();
    // Handlers released on the main thread go now, not at exit.
    Varnet::mainThread()->run(1.0, 1.0);
    return 0;
}
