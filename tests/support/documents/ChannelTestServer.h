#pragma once

#include "documents/DocumentChannelServer.h"
#include "documents/ServerDocumentHost.h"

#include "brisko/TypeRegistry.h"
#include "core/MainThreadExecutor.h"
#include "config/Settings.h"

#include <functional>
#include <memory>
#include <vector>

namespace Ferrow {
class BGThread;
class BGThreadExecutor;
}

namespace Korrin {
class ServerDocumentHandler;
}

namespace TestSupport {

class RecordingDocumentStorage;

// The server object as the document channel and its documents see it: a real documents registry
// with the checkout's document types, a recording storage, a main-thread executor the test drives
// and a background pool of one thread, so that password checks end in the order they began. JSON
// snapshots are the documents' own. The permission manager, audit log, canvas look-ups, server index
// and asset store are the test's; handlers listed with addHandler hear of state changes and deletions.
class ChannelTestServer : public Korrin::DocumentChannelServer,
                          public Korrin::ServerDocumentHost,
                          public std::enable_shared_from_this<ChannelTestServer>
{
public:
    using CanvasLookup = std::function<std::shared_ptr<Korrin::PermissionNode>(const QByteArray&)>;
    using IndexEntryLookup = std::function<std::shared_ptr<Korrin::ServerNode>(const QByteArray&)>;

    // Loads the document types of definitionsDirectory; throws when they do not load.
    static std::shared_ptr<ChannelTestServer> create(const QString& definitionsDirectory);
    ChannelTestServer();
    ~ChannelTestServer() override;

    // The channel's view.
    std::shared_ptr<Korrin::ServerDocuments> documents() const override { return m_documents; }
    std::shared_ptr<Korrin::ServerDocumentHost> documentHost() const override;
    const Brisko::TypeRegistry& typeRegistry() const override { return m_registry; }
    const Korrin::Settings& settings() const override { return m_settings; }
    const Korrin::PermissionManager* permissionManager() const override { return m_permissions; }
    Korrin::AuditLog* auditLog() const override { return m_auditLog; }
    std::shared_ptr<Korrin::DocumentStorage> documentStorage() const override;
    std::shared_ptr<Futures::Executor> channelBackgroundExecutor() const override;
    std::shared_ptr<Futures::Executor> channelMainThreadExecutor() const override { return m_mainThread; }
    bool passwordProtectedCanvasesAllowed() const override { return m_canvasPasswords; }
    void requestDocumentJSON(const std::shared_ptr<Korrin::ServerDocument>& document,
                             std::function<void(const Korrin::DocumentJSON&)> done) override;
    bool hasServerIndex() const override { return m_hasIndex; }
    std::shared_ptr<Korrin::PermissionNode> findNodeForCanvas(const QByteArray& canvasId) const override;
    Korrin::ServerIndex* serverIndex() const override { return m_serverIndex; }
    std::shared_ptr<Korrin::AssetStorage> assetStorage() const override { return m_assetStorage; }

    // The documents' view.
    Futures::Executor* mainThreadExecutor() const override { return m_mainThread.get(); }
    void distributeDocumentInfoUpdate(const std::shared_ptr<Korrin::ServerDocument>& document) override;
    void documentStateUpdated(const std::shared_ptr<Korrin::ServerDocument>& document) override;
    void documentDeleted(const QByteArray& documentId) override;
    std::shared_ptr<Korrin::ServerNode> findIndexNodeForCanvas(const QByteArray& canvasId) const override;

    // Test controls.
    void setPermissionManager(const Korrin::PermissionManager* permissions) { m_permissions = permissions; }
    void setAuditLog(Korrin::AuditLog* log) { m_auditLog = log; }
    void setCanvasLookup(CanvasLookup lookup) { m_canvasLookup = std::move(lookup); }
    // The index imports file canvases in, and the folder-tree entries snapshots read previews from.
    void setServerIndex(Korrin::ServerIndex* index) { m_serverIndex = index; }
    void setIndexEntryLookup(IndexEntryLookup lookup) { m_indexEntryLookup = std::move(lookup); }
    void setAssetStorage(std::shared_ptr<Korrin::AssetStorage> store) { m_assetStorage = std::move(store); }
    void setHasServerIndex(bool on) { m_hasIndex = on; }
    void setPasswordProtectedCanvasesAllowed(bool on) { m_canvasPasswords = on; }
    void setSettings(const Korrin::Settings& settings) { m_settings = settings; }
    void setStorageAttached(bool on) { m_storageAttached = on; }
    void addHandler(const std::shared_ptr<Korrin::ServerDocumentHandler>& handler) { m_handlers.push_back(handler); }
    const std::shared_ptr<RecordingDocumentStorage>& storage() const { return m_storage; }
    // A registered, stored document of the type with a root node, as storage lists one (unannounced).
    std::shared_ptr<Korrin::ServerDocument> addStoredDocument(const QByteArray& id, const QByteArray& type,
                                                              const QString& name);
    // Runs main-thread work until the predicate holds or timeoutMs passes; the predicate's last value.
    bool runUntil(const std::function<bool()>& done, int timeoutMs = 10000);

private:
    template <typename F>
    void forEachHandler(F&& f);

    Brisko::TypeRegistry m_registry;
    Korrin::Settings m_settings;
    std::shared_ptr<Korrin::MainThreadExecutor> m_mainThread;
    std::shared_ptr<Ferrow::BGThread> m_pool;
    std::shared_ptr<Ferrow::BGThreadExecutor> m_background;
    std::shared_ptr<RecordingDocumentStorage> m_storage;
    std::shared_ptr<Korrin::ServerDocuments> m_documents;
    const Korrin::PermissionManager* m_permissions = nullptr;
    Korrin::AuditLog* m_auditLog = nullptr;
    CanvasLookup m_canvasLookup;
    IndexEntryLookup m_indexEntryLookup;
    Korrin::ServerIndex* m_serverIndex = nullptr;
    std::shared_ptr<Korrin::AssetStorage> m_assetStorage;
    bool m_hasIndex = true;
    bool m_canvasPasswords = false;
    bool m_storageAttached = true;
    std::vector<std::weak_ptr<Korrin::ServerDocumentHandler>> m_handlers;
};

} // namespace TestSupport
