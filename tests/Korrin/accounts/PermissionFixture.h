#pragma once

#include "AccountsFixture.h"

#include "accounts/AuditLog.h"
#include "accounts/PermissionManager.h"

namespace AccountTests {

// A server index root -> f1 -> f2 -> f3 -> canvas, users 1000.. and group 1000.., and a permission
// manager with its audit log over the fixture's database.
class PermissionFixture : public AccountsFixture {
protected:
    void SetUp() override
    {
        AccountsFixture::SetUp();
        if (IsSkipped())
            return;
        root = std::make_shared<TestNode>("root", "server_index_folder", "root");
        folders.push_back(root->addChild("f1", "server_index_folder", "F1"));
        folders.push_back(folders.back()->addChild("f2", "server_index_folder", "F2"));
        folders.push_back(folders.back()->addChild("f3", "server_index_folder", "F3"));
        canvas = folders.back()->addChild("c1", "canvas_document", "c1");
        canvas->setStringAttribute("canvas-id", QStringLiteral("canvas-1"));
        host.setRoot(root);
        startPermissions();
    }
    void TearDown() override
    {
        permissions.reset();
        audit.reset();
        AccountsFixture::TearDown();
    }

    void startPermissions()
    {
        permissions.reset();
        audit = std::make_unique<Korrin::AuditLog>(db->connection());
        host.setAuditLog(audit.get());
        permissions = std::make_unique<Korrin::PermissionManager>(host, *users, db->connection().get());
        permissions->waitForLoad();
    }
    // A new connection, user manager and permission manager over the same data.
    void restartAll()
    {
        permissions.reset();
        host.setAuditLog(nullptr);
        audit.reset();
        restart();
        startPermissions();
    }
    // Waits until every statement queued so far has run.
    void drainSql() { Futures::via(db->connection().get(), [] {}).get(); }

    Korrin::ActingUser acting(const Korrin::User& user) const
    {
        Korrin::ActingUser actor;
        actor.user = user;
        actor.ipAddress = "127.0.0.1";
        return actor;
    }
    // The node n levels above the canvas (0 is the canvas itself).
    std::shared_ptr<TestNode> above(int n) const { return n == 0 ? canvas : folders[folders.size() - size_t(n)]; }

    std::shared_ptr<TestNode> root;
    std::vector<std::shared_ptr<TestNode>> folders;
    std::shared_ptr<TestNode> canvas;
    std::unique_ptr<Korrin::AuditLog> audit;
    std::unique_ptr<Korrin::PermissionManager> permissions;
};

} // namespace AccountTests
