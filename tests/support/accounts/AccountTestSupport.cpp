/*
 * Provides what the account tests run against: a real SQLite or PostgreSQL database, an in-memory
 * index tree and a host that records the calls made to it. AccountDatabase opens a migrated
 * connection on construction and sends its SQL through that connection as an executor, blocking
 * for the result. TestAccountHost guards its settings, home folders and call record with one
 * mutex, and answers index lookups by searching the TestNode tree below its root. Parents own
 * their children in that tree, and children point back with plain pointers.
 */
#include "support/accounts/AccountTestSupport.h"

#include "locking/ScopedLock.h"
#include "support/PgTestDatabase.h"

#include "futures/Future.h"
#include "storage/sql/CoreMigrations.h"
#include "sql/PsqlConnection.h"
#include "sql/SqliteConnection.h"

#include <QSqlQuery>

#include <stdexcept>

namespace AccountTests {

const char* backendName(Backend backend)
{
    return backend == Backend::Sqlite ? "Sqlite" : "Postgres";
}

Korrin::UserFields userFields(const QString& fullName, const QString& email, const QString& password)
{
    Korrin::UserFields fields;
    fields.fullName = fullName;
    fields.email = email;
    // Without a password the field stays unset, which differs from storing an empty one.
    if (!password.isEmpty()) {
        Korrin::ServerDocumentPassword stored;
        stored.setPassword(password);
        fields.password = stored;
    }
    return fields;
}

AccountDatabase::AccountDatabase(Backend backend) : m_backend(backend)
{
    // Must exist before open(), which reads its settings.
    if (backend == Backend::Postgres)
        m_pg = std::make_unique<PgTestDatabase>();
    open();
}

AccountDatabase::~AccountDatabase()
{
    // Stops the connection while the directory and the PostgreSQL database it works on still
    // exist.
    close();
}

bool AccountDatabase::available(Backend backend)
{
    return backend == Backend::Sqlite || PgTestDatabase::available();
}

// Sets m_connection only after init() has succeeded, so when this throws during reopen() the
// connection stays null.
void AccountDatabase::open()
{
    if (m_backend == Backend::Sqlite) {
        auto connection = std::make_shared<Korrin::SqliteConnection>(m_dir.path() + QStringLiteral("/users.db"));
        if (!connection->init(Korrin::SqlSettings(), {Korrin::coreServerMigrationsSqlite()}))
            throw std::runtime_error("AccountDatabase: the SQLite account database did not start");
        m_connection = connection;
    } else {
        auto connection = std::make_shared<Korrin::PsqlConnection>();
        if (!connection->init(m_pg->settings(), {Korrin::coreServerMigrationsPsql(m_dir.path())}))
            throw std::runtime_error("AccountDatabase: the PostgreSQL database did not start");
        m_connection = connection;
    }
}

void AccountDatabase::reopen()
{
    close();
    open();
}

// May be called again on a closed database, as the destructor does after a test's own close(). The
// data stays, so reopen() finds it again.
void AccountDatabase::close()
{
    if (m_connection)
        m_connection->stop();
    m_connection.reset();
}

// Needs an open connection. The query is created and run inside the function handed to the
// connection, because Qt allows a database connection to be used only from its own thread; get()
// blocks until the result is there.
bool AccountDatabase::exec(const QString& sql)
{
    return Futures::via(m_connection.get(), [this, sql] {
               QSqlQuery query(m_connection->database());
               return query.exec(sql);
           })
        .get();
}

QVariant AccountDatabase::scalar(const QString& sql)
{
    return Futures::via(m_connection.get(), [this, sql] {
               QSqlQuery query(m_connection->database());
               // A failed statement and an empty result both give an invalid QVariant, so a test
               // cannot tell them apart here.
               if (!query.exec(sql) || !query.next())
                   return QVariant();
               return query.value(0);
           })
        .get();
}

TestNode::TestNode(QByteArray id, QByteArray type, QByteArray name)
    : m_id(std::move(id)), m_type(std::move(type)), m_name(std::move(name))
{
}

std::shared_ptr<TestNode> TestNode::addChild(const QByteArray& id, const QByteArray& type, const QByteArray& name)
{
    auto child = std::make_shared<TestNode>(id, type, name);
    // A plain pointer, since an owning one would form a cycle with m_children; the parent must
    // outlive any upward walk from the child.
    child->m_parent = this;
    m_children.push_back(child);
    return child;
}

// A missing attribute gives nullopt, but a stored value that does not convert gives 0: the string
// "abc" reads as 0.
std::optional<int> TestNode::intAttribute(const QByteArray& name) const
{
    const auto it = m_attributes.constFind(name);
    return it == m_attributes.cend() ? std::nullopt : std::optional<int>(it->toInt());
}

std::optional<bool> TestNode::boolAttribute(const QByteArray& name) const
{
    const auto it = m_attributes.constFind(name);
    return it == m_attributes.cend() ? std::nullopt : std::optional<bool>(it->toBool());
}

std::optional<QString> TestNode::stringAttribute(const QByteArray& name) const
{
    const auto it = m_attributes.constFind(name);
    return it == m_attributes.cend() ? std::nullopt : std::optional<QString>(it->toString());
}

// Reads the owner from the id: a server_index_folder "trash.1000" gives 1000, while "trash",
// "trash.x" and "trash.1.2" give 0. Zero means that the node is no user's trash folder.
int TestNode::trashFolderOwner() const
{
    const QList<QByteArray> parts = m_id.split('.');
    if (m_type != "server_index_folder" || parts.size() != 2 || parts[0] != "trash")
        return 0;
    bool ok = false;
    const int owner = parts[1].toInt(&ok);
    return ok ? owner : 0;
}

bool TestNode::isInTrashFolder() const
{
    // Starts at the parent, so a trash folder does not itself count as being in the trash, while
    // nodes at any depth below it do.
    for (const TestNode* node = m_parent; node; node = node->m_parent)
        if (node->trashFolderOwner() != 0)
            return true;
    return false;
}

// A home folder is named after its owner's id in decimal: owner 1000 needs the name "1000".
// Without an owner attribute the answer is false.
bool TestNode::isHomeFolder() const
{
    const std::optional<int> owner = intAttribute("owner");
    return m_type == "server_index_folder" && owner && m_name == QByteArray::number(*owner);
}

TestAccountHost::TestAccountHost() = default;
TestAccountHost::~TestAccountHost() = default;

Korrin::Settings TestAccountHost::settings() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_settings;
}

void TestAccountHost::setSettings(const Korrin::Settings& settings)
{
    Locking::ScopedLock lock(m_mutex);
    m_settings = settings;
}

bool TestAccountHost::hasHomeFolder(int userId) const
{
    Locking::ScopedLock lock(m_mutex);
    return m_homeFolders.contains(userId);
}

// The folder and its record change under one lock, so that a reader never sees the call without
// its effect once both locks are free.
void TestAccountHost::createHomeFolder(const Korrin::User& user)
{
    Locking::ScopedLock lock(m_mutex);
    m_homeFolders.insert(user.id, user.fullName);
    m_indexCalls.push_back(QStringLiteral("create %1 %2").arg(user.id).arg(user.fullName));
}

void TestAccountHost::renameHomeFolder(const Korrin::User& user)
{
    Locking::ScopedLock lock(m_mutex);
    // Inserting replaces the old name, and also creates the entry for a user who had none.
    m_homeFolders.insert(user.id, user.fullName);
    m_indexCalls.push_back(QStringLiteral("rename %1 %2").arg(user.id).arg(user.fullName));
}

// Recorded even when the user had no home folder, so the record shows the calls made, not the
// changes.
void TestAccountHost::deleteUserContent(int userId)
{
    Locking::ScopedLock lock(m_mutex);
    m_homeFolders.remove(userId);
    m_indexCalls.push_back(QStringLiteral("delete %1").arg(userId));
}

namespace {

// Searches depth first, testing a node before its children and these in the order they were added,
// so the first match wins when several nodes qualify. A null root gives null.
std::shared_ptr<TestNode> findIn(const std::shared_ptr<TestNode>& node, const std::function<bool(const TestNode&)>& match)
{
    if (!node)
        return nullptr;
    if (match(*node))
        return node;
    for (const auto& child : node->children())
        if (auto found = findIn(child, match))
            return found;
    return nullptr;
}

} // namespace

std::shared_ptr<Korrin::PermissionNode> TestAccountHost::findIndexNode(const QByteArray& nodeId) const
{
    return findIn(m_root, [&](const TestNode& node) { return node.nodeId() == nodeId; });
}

std::shared_ptr<Korrin::PermissionNode> TestAccountHost::findIndexNodeForCanvas(const QByteArray& canvasId) const
{
    return findIn(m_root, [&](const TestNode& node) {
        // A document without the attribute yields nullopt, which equals no string, so it never
        // matches.
        return node.isCanvasDocument() && node.stringAttribute("canvas-id") == QString::fromUtf8(canvasId);
    });
}

std::shared_ptr<Korrin::PermissionNode> TestAccountHost::findIndexFolderByName(const QByteArray& name) const
{
    // The type is checked only after the search: when the first node of that name is not a folder
    // or the index root, the result is null, even if a folder of the same name follows.
    std::shared_ptr<Korrin::PermissionNode> first = findIn(m_root, [&](const TestNode& node) { return node.nodeName() == name; });
    return first && (first->isFolder() || first->typeName() == "server_index") ? first : nullptr;
}

std::vector<QString> TestAccountHost::indexCalls() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_indexCalls;
}

std::vector<QString> EventLog::take()
{
    Locking::ScopedLock lock(mutex);
    std::vector<QString> taken;
    // Swapping empties the log, so each call returns just the entries since the previous one.
    taken.swap(entries);
    return taken;
}

} // namespace AccountTests
