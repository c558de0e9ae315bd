#pragma once

#include "accounts/AccountHost.h"
#include "accounts/PermissionNode.h"
#include "accounts/User.h"
#include "accounts/UserFields.h"
#include "ferrow/TemporaryDir.h"
#include "locking/Mutex.h"
#include "sql/SqlConnection.h"
#include "support/QtPrintTo.h"
#include "support/ThreadExecutor.h"

#include <QMap>
#include <QVariant>

#include <memory>
#include <vector>

#include <ostream>

class PgTestDatabase;

namespace AccountTests {

enum class Backend { Sqlite, Postgres };
const char* backendName(Backend backend);

// The fields of a new account; a password, when one is given, is set on it.
Korrin::UserFields userFields(const QString& fullName, const QString& email, const QString& password = {});

// A migrated account database of either kind, fresh for each test; reopen() starts a new connection
// on the same data, as a server restart does.
class AccountDatabase {
public:
    explicit AccountDatabase(Backend backend);
    ~AccountDatabase();

    // Skips the test (returns false) when PostgreSQL is asked for and no test cluster runs.
    static bool available(Backend backend);

    const std::shared_ptr<Korrin::SqlConnection>& connection() const { return m_connection; }
    void reopen();
    void close();
    // Runs a statement on the connection's thread; false when it fails.
    bool exec(const QString& sql);
    // The first column of the first row, read on the connection's thread.
    QVariant scalar(const QString& sql);
    Backend backend() const { return m_backend; }

private:
    void open();

    Backend m_backend;
    Ferrow::TemporaryDir m_dir;
    std::unique_ptr<PgTestDatabase> m_pg;
    std::shared_ptr<Korrin::SqlConnection> m_connection;
};

// A server-index node of a test tree.
class TestNode : public Korrin::PermissionNode, public std::enable_shared_from_this<TestNode> {
public:
    TestNode(QByteArray id, QByteArray type, QByteArray name = {});

    std::shared_ptr<TestNode> addChild(const QByteArray& id, const QByteArray& type, const QByteArray& name = {});

    QByteArray nodeId() const override { return m_id; }
    QByteArray typeName() const override { return m_type; }
    QByteArray nodeName() const override { return m_name; }
    const PermissionNode* parentNode() const override { return m_parent; }
    int childCount() const override { return int(m_children.size()); }
    const PermissionNode* childAt(int index) const override { return m_children[size_t(index)].get(); }

    std::optional<int> intAttribute(const QByteArray& name) const override;
    std::optional<bool> boolAttribute(const QByteArray& name) const override;
    std::optional<QString> stringAttribute(const QByteArray& name) const override;
    void setIntAttribute(const QByteArray& name, int value) override { m_attributes[name] = value; }
    void setBoolAttribute(const QByteArray& name, bool value) override { m_attributes[name] = value; }
    void setStringAttribute(const QByteArray& name, const QString& value) override { m_attributes[name] = value; }

    int trashFolderOwner() const override;
    bool isInTrashFolder() const override;
    bool isTemplatesFolder() const override { return m_id == "templates"; }
    bool isHomeFolder() const override;

    const std::vector<std::shared_ptr<TestNode>>& children() const { return m_children; }

private:
    QByteArray m_id;
    QByteArray m_type;
    QByteArray m_name;
    TestNode* m_parent = nullptr;
    std::vector<std::shared_ptr<TestNode>> m_children;
    QMap<QByteArray, QVariant> m_attributes;
};

// The server object as the account services see it: settings, a worker standing in for the main
// thread, a server index made of test nodes, and a record of the home-folder calls.
class TestAccountHost : public Korrin::AccountHost {
public:
    TestAccountHost();
    ~TestAccountHost() override;

    Korrin::Settings settings() const override;
    Futures::Executor* mainThreadExecutor() const override { return &m_mainThread; }
    Korrin::AuditLog* auditLog() const override { return m_auditLog; }
    bool hasServerDocuments() const override { return m_hasDocuments.load(); }
    bool hasServerIndex() const override { return m_hasIndex.load(); }
    bool hasHomeFolder(int userId) const override;
    void createHomeFolder(const Korrin::User& user) override;
    void renameHomeFolder(const Korrin::User& user) override;
    void deleteUserContent(int userId) override;
    std::shared_ptr<Korrin::PermissionNode> findIndexNode(const QByteArray& nodeId) const override;
    std::shared_ptr<Korrin::PermissionNode> findIndexNodeForCanvas(const QByteArray& canvasId) const override;
    std::shared_ptr<Korrin::PermissionNode> findIndexFolderByName(const QByteArray& name) const override;

    void setSettings(const Korrin::Settings& settings);
    void setAuditLog(Korrin::AuditLog* log) { m_auditLog = log; }
    void setHasServerDocuments(bool on) { m_hasDocuments = on; }
    void setHasServerIndex(bool on) { m_hasIndex = on; }
    // The index root; every node below it is found by id.
    std::shared_ptr<TestNode> root() const { return m_root; }
    void setRoot(std::shared_ptr<TestNode> root) { m_root = std::move(root); }

    // "create 1000 Name", "rename 1000 Name", "delete 1000", in call order.
    std::vector<QString> indexCalls() const;

private:
    mutable TestSupport::ThreadExecutor m_mainThread;
    mutable Locking::Mutex m_mutex;
    Korrin::Settings m_settings LOCKING_GUARDED_BY(m_mutex);
    Korrin::AuditLog* m_auditLog = nullptr;
    std::atomic<bool> m_hasDocuments{true};
    std::atomic<bool> m_hasIndex{true};
    std::shared_ptr<TestNode> m_root;
    QMap<int, QString> m_homeFolders LOCKING_GUARDED_BY(m_mutex);
    std::vector<QString> m_indexCalls LOCKING_GUARDED_BY(m_mutex);
};

// Counts and keeps what the user manager's events carry, on the raising thread.
struct EventLog {
    Locking::Mutex mutex;
    std::vector<QString> entries LOCKING_GUARDED_BY(mutex); // "userAdded 1000", "groupChanged 1", ...
    std::vector<QString> take();
};

} // namespace AccountTests
