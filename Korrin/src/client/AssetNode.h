#pragma once

#include "assets/AssetStorage.h"
#include "client/Element.h"
#include "ostrel/AttributeT.h"
#include "ostrel/EnumNames.h"
#include "ostrel/Event.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>

namespace Korrin {

class ClientToServerConnection;
class DocumentConnection;

// The client's view of one asset of a subscribed document, named by the lowercase hex of its public hash.
// The server keeps the five attributes in step with its store item; the node downloads the asset into the
// local store, uploads it from there, or waits, and publishes a client state. Main thread only.
class AssetNode : public Element
{
public:
    enum ServerState : int32_t { ServerNotInitialized = 0, ServerIdle = 1, ServerReceiving = 2, ServerReady = 3 };
    enum ClientState : int32_t {
        NotInitialized = 0,
        Downloading = 1,
        Uploading = 2,
        WaitingForUpload = 3,
        Ready = 4,
        Error = 5,
    };
    using Progress = std::pair<unsigned long, unsigned long>;

    // "not-initialized", "idle", "receiving", "ready".
    static const Ostrel::EnumNames& serverStateNames();
    static QString clientStateStr(ClientState state);
    static QString serverStateStr(ServerState state);

    AssetNode();
    ~AssetNode() override;

    Ostrel::AttributeT<unsigned long> size;
    Ostrel::AttributeT<unsigned long> receivedSize;
    Ostrel::AttributeT<ServerState> serverState;
    Ostrel::AttributeT<QString> originalFilename;
    Ostrel::AttributeT<unsigned int> connectionId;

    // (client state, (done, total), error text); raised only when one of them changed.
    Ostrel::Event<ClientState, Progress, QString> onStateChanged;

    void initialize(DocumentConnection& connection) override;
    AssetNode* asAssetNode() override { return this; }

    // Starts a download or an upload when one is due, else recomputes the client state.
    void check();
    void updateClientState();
    void setClientState(ClientState state);
    Progress progress() const;
    QByteArray publicHashBin() const;
    bool isSynchronized() const;

    const AssetStorage::ItemPtr& localItem() const { return m_item; }
    ClientState clientState() const { return m_clientState; }
    const QString& errorText() const { return m_errorText; }

private:
    void attributeChanged();
    // True when another connection of this process to the same server uploads the hash or sees it ready.
    bool otherUploaderFound(const ClientToServerConnection& connection) const;
    void startDownload(ClientToServerConnection& connection, const std::shared_ptr<DocumentConnection>& document);
    void startUpload(ClientToServerConnection& connection, const std::shared_ptr<DocumentConnection>& document);
    void transferFailed(const QString& text, bool upload);

    std::weak_ptr<DocumentConnection> m_document;
    AssetStorage::ItemPtr m_item;
    bool m_downloading = false;
    bool m_uploading = false;
    bool m_uploadSeen = false;
    // The local item's count when this node last asked for a download.
    uint64_t m_downloadFrom = 0;
    uint32_t m_ownConnectionId = 0;
    bool m_syncAssetData = true;
    QString m_errorText;
    ClientState m_clientState = NotInitialized;
    ClientState m_lastState = NotInitialized;
    Progress m_lastProgress{0, 0};
    QString m_lastErrorText;
};

} // namespace Korrin

template <>
struct Ostrel::EnumNamesOf<Korrin::AssetNode::ServerState>
{
    static const Ostrel::EnumNames& names() { return Korrin::AssetNode::serverStateNames(); }
};
