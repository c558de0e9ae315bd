/*
 * Builds the settings, migration lists and servers for tests on a JSON store below one root
 * folder, and fills such a server with documents. The create overloads chain: a root becomes
 * settings, these yield the migration lists, and both make the server, which then gets its
 * components. storeDocument works on a server that already exists and takes its type registry and
 * document host from it.
 */
#include "support/server/JsonStoreServer.h"

#include "core/DocumentState.h"
#include "core/Uuid.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "server/ServerComponents.h"
#include "storage/sql/CoreMigrations.h"

#include <QDir>

namespace TestSupport {

Korrin::Settings JsonStoreServer::commonSettings(const QString& root)
{
    Korrin::Settings s;
    s.setRoot(root);
    s.setTcpAddress(QStringLiteral("127.0.0.1"));
    // With port 0 the system picks a free port at bind time, so servers can run side by side;
    // clients have to ask the listener for its real port.
    s.setTcpPort(0);
    s.setAssetDir(root + QStringLiteral("/assets"));
    s.setMipmapCacheDir(root + QStringLiteral("/mipmaps"));
    s.setPasswordHashTimeCost(4);
    return s;
}

Korrin::Settings JsonStoreServer::settings(const QString& root)
{
    Korrin::Settings s = commonSettings(root);
    // For the root "/tmp/a" this makes "/tmp/a/json" and any missing parent folders.
    QDir().mkpath(storeDir(root));
    s.setDocumentTypeDirectory(QStringLiteral("quadrelle:server;quadrelle:server/db/node_test"));
    s.setSqlEnabled(false);
    s.setJsonStorageEnabled(true);
    s.setJsonStorageRootDir(storeDir(root));
    return s;
}

QString JsonStoreServer::storeDir(const QString& root)
{
    return root + QStringLiteral("/json");
}

Korrin::KorrinServer::MigrationLists JsonStoreServer::migrations(const Korrin::Settings& settings)
{
    // The asset list is built from the store and asset folders in these settings, so pass the
    // server the same settings; those of another root would name other folders.
    return {Korrin::coreServerMigrationsSqlite(),
            Korrin::assetMigrationsSqlite(settings.jsonStorageRootDir(), settings.assetDir())};
}

std::shared_ptr<Korrin::KorrinServer> JsonStoreServer::create(const Korrin::Settings& settings,
                                                             const Korrin::KorrinServer::MigrationLists& lists)
{
    auto server = Korrin::KorrinServer::create(settings, lists, nullptr, nullptr);
    server->setComponents(Korrin::ServerComponents::defaults());
    return server;
}

std::shared_ptr<Korrin::KorrinServer> JsonStoreServer::create(const Korrin::Settings& settings)
{
    return create(settings, migrations(settings));
}

std::shared_ptr<Korrin::KorrinServer> JsonStoreServer::create(const QString& root)
{
    return create(settings(root));
}

std::shared_ptr<Korrin::ServerDocument> JsonStoreServer::storeDocument(Korrin::KorrinServer& server,
                                                                       const QByteArray& type, const QString& name,
                                                                       const Fill& fill)
{
    auto document = Korrin::ServerDocument::create(server.typeRegistry(), server.documentHost());
    document->setId(Korrin::generateUuid());
    document->setName(name);
    document->setDocumentType(type);
    document->setDocumentState(Korrin::ActiveAutosave);
    // The node takes a plain pointer to its document, while the document receives the node as a
    // shared pointer.
    auto root = std::make_shared<Korrin::ServerNode>(document.get());
    root->type = "test_node";
    root->guid = Korrin::generateUuid();
    root->name = root->guid;
    document->setRootNode(root);
    // An empty function is skipped, which leaves a bare root node. The id, name, type and root are
    // set by now, so fill can read or replace them.
    if (fill)
        fill(*document, *root);
    document->setStored(true);
    if (!server.documents()->addDocument(document, true))
        return nullptr;
    return document;
}

} // namespace TestSupport
