#pragma once

// A real server on the JSON store with a stored canvas, and real clients of the library, each with its
// own asset store, logged in over an in-process transport pair (or TCP loopback) and subscribed to that
// canvas.
#include "quillon/elements/AssetFile.h"

#include "support/WaitFor.h"
#include "support/assets/SqliteAssetStore.h"
#include "support/server/JsonStoreServer.h"
#include "support/server/ServerClient.h"

#include "client/ClientToServerConnection.h"
#include "client/ConnectionManager.h"
#include "client/DocumentConnection.h"
#include "client/Element.h"
#include "client/ElementFactory.h"
#include "core/DocumentState.h"
#include "core/MainThreadExecutor.h"
#include "core/Uuid.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "accounts/ActingUser.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"

#include "ferrow/VersionString.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

namespace AssetCanvas {

inline constexpr const char* kCanvasType = "qv-brevia";
// The user that a client without a token logs in as.
inline constexpr int kGuestUserId = 100;

// The root of a canvas as these tests' clients build it.
class CanvasRoot : public Korrin::Element
{
};

// An element with one asset file, under the type name of the canvas's folder item (whose "preview" is
// an asset attribute).
class PreviewHolder : public Korrin::Element
{
public:
    Quillon::AssetFile preview{this, "preview"};
    void initialize(Korrin::DocumentConnection& connection) override { preview.initialize(connection); }
};

using RegisterTypes = std::function<void(Korrin::ElementFactory&)>;
using Transport = TestSupport::ServerClient::Transport;

inline void registerPreviewHolder(Korrin::ElementFactory& factory)
{
    factory.addFactory<PreviewHolder>("brevia_folder_item");
}

// One real client: its asset store, its logged-in connection and its replica of the canvas.
class CanvasClient
{
public:
    CanvasClient(Korrin::KorrinServer& server, const RegisterTypes& registerTypes, Transport transport)
        : client(std::make_unique<TestSupport::ServerClient>(server, transport, QString(), assets.store))
    {
        auto factory = std::make_shared<Korrin::ElementFactory>();
        factory->addFactory<CanvasRoot>("brevia_shared_canvas");
        registerTypes(*factory);
        client->manager()->setElementFactory(kCanvasType, factory);
        Quillon::AssetFile::registerType(client->manager()->typeRegistry());
    }

    ~CanvasClient()
    {
        document.reset();
        client.reset();
    }

    bool subscribe(const QByteArray& canvasId)
    {
        if (client->waitForOutcome() != Korrin::Connected)
            return false;
        auto subscribed = client->connection()->subscribeCanvas(canvasId);
        if (!client->pumpUntil([&] { return subscribed.isReady(); }) || subscribed.hasException())
            return false;
        document = std::move(subscribed).get();
        return document && document->documentRoot() && client->pumpUntil([this] { return document->isComplete(); });
    }

    Korrin::Element* root() const { return document->documentRoot(); }

    // A new named element of class T under the canvas root; its monitor introduces it to the server.
    template <typename T>
    T* add()
    {
        auto* element = new T();
        element->initName();
        root()->addAttribute(element);
        return element;
    }

    template <typename T>
    T* find(const QByteArray& guid) const
    {
        return dynamic_cast<T*>(document->findElementByGuid(guid));
    }

    // Declared first, so that the store outlives the connection manager that uses it.
    TestSupport::SqliteAssetStore assets;
    std::unique_ptr<TestSupport::ServerClient> client;
    std::shared_ptr<Korrin::DocumentConnection> document;
};

// The server with one stored canvas and its clients; the server may report another version.
class CanvasFixture
{
public:
    explicit CanvasFixture(const Ferrow::VersionString& version = {})
    {
        server = TestSupport::JsonStoreServer::create(m_root.path());
        if (!version.isEmpty())
            server->overrideServerVersion(version);
        started = server->start();
        if (started)
            canvasId = storeCanvas();
    }

    ~CanvasFixture()
    {
        clients.clear();
        if (server)
            server->stop();
    }

    CanvasClient& addClient(const RegisterTypes& registerTypes = registerPreviewHolder,
                            Transport transport = Transport::InProcess)
    {
        clients.push_back(std::make_unique<CanvasClient>(*server, registerTypes, transport));
        return *clients.back();
    }

    // Runs every client's and the server's main-thread work until done holds (bounded wait).
    bool pump(const std::function<bool()>& done)
    {
        return TestSupport::waitFor([&] {
            for (auto& client : clients) {
                if (client->client)
                    client->client->manager()->update();
            }
            return done();
        });
    }

    std::shared_ptr<Korrin::AssetStorage> serverAssets() const { return server->assetStorage(); }

    std::shared_ptr<Korrin::KorrinServer> server;
    bool started = false;
    QByteArray canvasId;
    std::vector<std::unique_ptr<CanvasClient>> clients;

private:
    QByteArray storeCanvas()
    {
        auto document = Korrin::ServerDocument::create(server->typeRegistry(), server->documentHost());
        document->setId(Korrin::generateUuid());
        document->setName(QStringLiteral("canvas"));
        document->setDocumentType(kCanvasType);
        document->setDocumentState(Korrin::ActiveAutosave);
        auto root = std::make_shared<Korrin::ServerNode>(document.get());
        root->type = "brevia_shared_canvas";
        root->guid = Korrin::generateUuid();
        root->name = root->guid;
        document->setRootNode(root);
        document->setStored(true);
        if (!server->documents()->addDocument(document, true))
            return {};
        // Filed for the guest, whom the clients log in as.
        Korrin::ActingUser guest;
        guest.user.id = kGuestUserId;
        if (!server->serverIndex()
                 ->createCanvasDocument(document, guest, QByteArray(),
                                        Korrin::ServerIndex::CreateFlags(Korrin::ServerIndex::CreateFlag::SkipPermissionCheck))
                 .hasValue())
            return {};
        return document->id();
    }

    QTemporaryDir m_root;
};

} // namespace AssetCanvas
