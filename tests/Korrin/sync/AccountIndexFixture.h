#pragma once

#include "ServerIndexFixture.h"

#include "support/accounts/AccountTestSupport.h"
#include "support/server/ScriptedLoginService.h"

#include "accounts/AttributeResourcePermissions.h"
#include "accounts/PermissionManager.h"
#include "accounts/UserManager.h"
#include "accounts/ServerDocumentPassword.h"
#include "core/MainThreadExecutor.h"
#include "sync/ConnectionAccountEvents.h"

#include <deque>

// The server index of ServerIndexFixture judged by a real permission manager over a real SQLite account
// database: "caller" logs in as the user ada, "other" as bob (both real users of the database).
class AccountIndexFixture : public ServerIndexFixture
{
protected:
    void SetUp() override
    {
        Korrin::ServerDocumentPassword::setHashComplexity(4);
        db = std::make_unique<AccountTests::AccountDatabase>(AccountTests::Backend::Sqlite);
        users = std::make_shared<Korrin::UserManager>(host, db->connection().get());
        ada = createUser(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
        bob = createUser(QStringLiteral("Bob"), QStringLiteral("bob@example.org"));
        // The index nodes are the server's, not the host's test nodes: its detached-node check is left out.
        host.setHasServerIndex(false);
        permissions = std::make_shared<Korrin::PermissionManager>(host, *users, db->connection().get());
        permissions->waitForLoad();
        services->permissionManager = permissions;
        services->accountEvents = std::make_shared<Korrin::ConnectionAccountEvents>(nullptr, permissions,
                                                                                    server->mainThreadExecutor());
        // As the server wires it: only the nodes of the index document carry access rules.
        services->permissionNodeOf = [this](const Korrin::ServerNode& node) -> const Korrin::PermissionNode* {
            return index && node.document() == index ? &node : nullptr;
        };
        services->serverNodeOf = [](const std::shared_ptr<Korrin::PermissionNode>& node) {
            return std::dynamic_pointer_cast<Korrin::ServerNode>(node);
        };
        auto login = std::make_shared<TestSupport::ScriptedLoginService>();
        login->setGuestAnswer([this](const QByteArray&) {
            const Korrin::User user = logins.front();
            logins.pop_front();
            Korrin::LoginResult result;
            result.user.id = user.id;
            result.user.name = user.fullName;
            result.user.email = user.email;
            return result;
        });
        logins = {ada, bob};
        server->setLoginService(login);
        ServerIndexFixture::SetUp();
        ASSERT_EQ(userId, ada.id);
    }

    // The connections go with the server; the permission manager before the database it writes to.
    void TearDown() override
    {
        server->stop();
        callerLink.reset();
        otherLink.reset();
        caller.reset();
        other.reset();
        services->accountEvents.reset();
        services->permissionManager.reset();
        permissions.reset();
        users.reset();
        db.reset();
        Korrin::ServerDocumentPassword::setHashComplexity(12);
    }

    Korrin::User createUser(const QString& name, const QString& email)
    {
        return users->createUser(AccountTests::userFields(name, email)).get();
    }

    // A folder "name" below the index root holding the canvas node "<name>-c" of a registered canvas
    // document "cv-<name>", both owned by the user.
    struct Shared
    {
        std::shared_ptr<Korrin::ServerNode> folder;
        std::shared_ptr<Korrin::ServerNode> canvas;
        std::shared_ptr<Korrin::ServerDocument> document;
    };
    Shared sharedFolder(const QByteArray& name, int ownerId)
    {
        Shared shared;
        shared.folder = node(*index, name, "server_index_folder");
        shared.folder->setIntAttribute("owner", ownerId);
        shared.folder->setStringAttribute("folder-name", QString::fromUtf8(name));
        shared.canvas = node(*index, name + "-c", "canvas_document");
        shared.canvas->setStringAttribute("canvas-id", QString::fromUtf8("cv-" + name));
        shared.canvas->setIntAttribute("owner", ownerId);
        shared.folder->addChildNode(shared.canvas, false);
        shared.document = Korrin::ServerDocument::create(server->typeRegistry(), nullptr);
        shared.document->setId("cv-" + name);
        shared.document->setName(QString::fromUtf8(name));
        shared.document->setDocumentType("qv-brevia");
        shared.document->setRootNode(node(*shared.document, "root", "canvas"));
        EXPECT_TRUE(server->documents()->addDocument(shared.document, false));
        return shared;
    }

    static QByteArray overrides(const Korrin::ResourcePermissions& value)
    {
        Korrin::AttributeResourcePermissions attribute(nullptr, QByteArray());
        attribute.setValue(value);
        return attribute.serializedValue();
    }

    AccountTests::TestAccountHost host;
    std::unique_ptr<AccountTests::AccountDatabase> db;
    std::shared_ptr<Korrin::UserManager> users;
    std::shared_ptr<Korrin::PermissionManager> permissions;
    std::deque<Korrin::User> logins;
    Korrin::User ada;
    Korrin::User bob;
};
