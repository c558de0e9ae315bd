#pragma once

#include "server/KorrinServer.h"
#include "config/Settings.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace Korrin {
class ServerDocument;
class ServerNode;
}

namespace TestSupport {

// A real server of this library for the tests and benchmarks that run one: its data root in a folder the
// caller owns (a temporary one), TCP on 127.0.0.1 at a free port, the JSON store in the root's "json"
// folder with the checkout's document types and those of the node tests, the default components.
class JsonStoreServer
{
public:
    // What every such server shares whatever its store: the data root, TCP on 127.0.0.1 at port 0, the
    // assets and mipmaps below the root, and a quick password hash.
    static Korrin::Settings commonSettings(const QString& root);
    // The common settings on the JSON store; makes the store's folder.
    static Korrin::Settings settings(const QString& root);
    static QString storeDir(const QString& root);
    // The side databases of a JSON-store server: the core tables and the asset tables.
    static Korrin::KorrinServer::MigrationLists migrations(const Korrin::Settings& settings);
    // A server of the settings and migrations with the library's default components, not started.
    static std::shared_ptr<Korrin::KorrinServer> create(const Korrin::Settings& settings,
                                                        const Korrin::KorrinServer::MigrationLists& lists);
    // A JSON-store server of the settings, not started.
    static std::shared_ptr<Korrin::KorrinServer> create(const Korrin::Settings& settings);
    // A JSON-store server rooted at root, not started.
    static std::shared_ptr<Korrin::KorrinServer> create(const QString& root);

    using Fill = std::function<void(Korrin::ServerDocument&, Korrin::ServerNode& root)>;
    // A stored, autosaved document of the type in the started server's documents, whose root is a
    // "test_node"; fill adds to it before the server has it. Null when the server refuses it.
    static std::shared_ptr<Korrin::ServerDocument> storeDocument(Korrin::KorrinServer& server, const QByteArray& type,
                                                                 const QString& name, const Fill& fill = {});
};

} // namespace TestSupport
