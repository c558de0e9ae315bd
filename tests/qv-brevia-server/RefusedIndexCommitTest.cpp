// Commits that a logged-in user's sync client sends to the program's server index through the public port,
// each refused on the rights that its earlier actions leave: a folder or canvas the commit moved into the
// user's trash is no longer renamed or shared, and a canvas is not filed in a new folder the commit leaves
// without a parent. Refused before anything is applied, each changes nothing: the user's second subscriber
// hears nothing of it, a fresh subscriber and the REST API find the folder and canvas as they were, also
// after the program stopped on SIGTERM and started again, on either store.
#include "RestProgramFixture.h"

#include "support/QtPrintTo.h"
#include "support/server/TestAccount.h"
#include "support/sync/NodeSyncWire.h"
#include "support/sync/SyncTestClient.h"

#include "documents/ServerDocument.h"
#include "documents/ServerIndex.h"
#include "protocol/MessageDocumentSubscribe.h"
#include "protocol/MessageFlush.h"
#include "protocol/MessageTransactionResponse.h"
#include "server/KorrinServer.h"

#include <QJsonArray>

#include <functional>
#include <map>
#include <vector>

namespace {

using ProgramTest::Store;
using Response = Korrin::MessageTransactionResponse;
using TestSupport::SyncTestClient;

const QString kEmail = QStringLiteral("ada@example.org");
const QString kPassword = QStringLiteral("Seed-password-1");

// The index as the server sent it to one subscriber: its nodes by the wire ids the server gave them, and
// the simple values of their attributes.
class SentIndex
{
public:
    explicit SentIndex(const std::vector<SyncTestClient::Message>& messages)
    {
        for (const SyncTestClient::Message& m : messages) {
            if (m.type == Korrin::MESSAGE_NODE_INTRODUCE || m.type == Korrin::MESSAGE_NODE_INTRODUCE_ROOT)
                m_nodes[m.wireId] = m;
            else if (m.type == Korrin::MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE)
                m_values[m.hostWireId][m.name] = m.bytes;
        }
    }

    // The node of that name below the parent (0: the root itself); 0 when there is none.
    uint32_t child(uint32_t parent, const QByteArray& name) const
    {
        for (const auto& [id, m] : m_nodes) {
            if (parent == 0 ? m.type == Korrin::MESSAGE_NODE_INTRODUCE_ROOT
                            : m.type == Korrin::MESSAGE_NODE_INTRODUCE && m.hostWireId == parent && m.name == name)
                return id;
        }
        return 0;
    }
    // The first node of the type below the parent; 0 when there is none.
    uint32_t childOfType(uint32_t parent, const QByteArray& type) const
    {
        for (const auto& [id, m] : m_nodes) {
            if (m.hostWireId == parent && m.typeName == type)
                return id;
        }
        return 0;
    }
    const SyncTestClient::Message& node(uint32_t id) const { return m_nodes.at(id); }

    // The subtree: each node's name, the values of its folder name and link permission, its children by name.
    QByteArray text(uint32_t id) const
    {
        const auto found = m_nodes.find(id);
        if (found == m_nodes.end())
            return "<none>";
        QByteArray t = found->second.name;
        const auto values = m_values.find(id);
        for (const char* name : {"folder-name", "link-permission"}) {
            if (values != m_values.end() && values->second.count(name))
                t += QByteArray("[") + name + "=" + values->second.at(name).toHex() + "]";
        }
        std::map<QByteArray, uint32_t> children;
        for (const auto& [child, m] : m_nodes) {
            if (m.type == Korrin::MESSAGE_NODE_INTRODUCE && m.hostWireId == id)
                children[m.name] = child;
        }
        QByteArrayList parts;
        for (const auto& [name, child] : children)
            parts << text(child);
        return parts.isEmpty() ? t : t + "(" + parts.join(' ') + ")";
    }

private:
    std::map<uint32_t, SyncTestClient::Message> m_nodes;
    std::map<uint32_t, std::map<QByteArray, QByteArray>> m_values;
};

class RefusedIndexCommit : public ProgramTest::RestProgramFixture {
protected:
    void SetUp() override
    {
        RestProgramFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        auto server = libraryServer();
        ASSERT_TRUE(server->start());
        m_userId = TestSupport::TestAccount::create(*server, QStringLiteral("Ada"), kEmail, kPassword, false).id;
        ASSERT_TRUE(server->serverIndex());
        m_indexId = server->serverIndex()->document()->id();
        server->stop();
        writeRestConfig();
    }

    // A client of the user logged in with the token and sent the whole index; null (with a failure) otherwise.
    std::unique_ptr<SyncTestClient> subscriber(const std::string& token) const
    {
        auto client = SyncTestClient::tcp(url());
        if (!client->logInWithToken(QString::fromStdString(token))) {
            ADD_FAILURE() << "the login failed";
            return nullptr;
        }
        Korrin::MessageDocumentSubscribe subscribe;
        subscribe.documentId = m_indexId;
        subscribe.documentWireId = 1;
        client->send(8, (TestSupport::ClientBundle() << subscribe).bytes());
        if (!client->waitForMessage(2, Korrin::MESSAGE_DOCUMENT_END, std::chrono::seconds(30))) {
            ADD_FAILURE() << "the index did not arrive";
            return nullptr;
        }
        return client;
    }

    // Waits until a flush sent after everything before it is answered, so that nothing more is on its way.
    void settle(SyncTestClient& client)
    {
        const uint32_t flushId = ++m_flushId;
        client.send(10, (TestSupport::ClientBundle() << Korrin::MessageFlush(flushId)).bytes());
        ASSERT_TRUE(TestSupport::waitFor([&] {
            for (const auto& m : client.messages(10))
                if (m.value == flushId)
                    return true;
            return false;
        }));
    }

    // The user's home folder as a fresh subscriber of the user is sent it.
    QByteArray homeSeenFresh(const std::string& token)
    {
        const std::unique_ptr<SyncTestClient> fresh = subscriber(token);
        if (!fresh)
            return "<no subscriber>";
        const SentIndex sent(fresh->messages(2));
        return sent.text(sent.child(sent.child(0, {}), QByteArray::number(m_userId)));
    }

    // What the REST API reads of a row's folder and canvas: names, the canvas's folder and link permission.
    QByteArray restView(const std::string& token, const QByteArray& folder, const QByteArray& canvas) const
    {
        const auto member = [](const TestSupport::HttpTestResponse& r, const char* key) {
            EXPECT_EQ(r.status, 200) << r.body.constData();
            return QJsonDocument::fromJson(r.body).object().value(QLatin1String(key)).toVariant().toString().toUtf8();
        };
        return member(call(token, "GET", "/api/v1/canvas-folders/" + folder), "name") + " / " +
               member(call(token, "GET", "/api/v1/canvases/" + canvas), "name") + " in " +
               member(call(token, "GET", "/api/v1/canvases/" + canvas), "folder_id") + " / " +
               member(call(token, "GET", "/api/v1/canvases/" + canvas + "/permissions"), "link_permission");
    }

    QByteArray created(const std::string& token, const char* path, const QByteArray& body) const
    {
        const TestSupport::HttpTestResponse r = call(token, "POST", path, body);
        EXPECT_EQ(r.status, 200) << r.body.constData();
        return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("id")).toString().toUtf8();
    }

    int m_userId = 0;
    QByteArray m_indexId;
    uint32_t m_flushId = 0;
};

// The read ids a row's commit binds: the index root, the home folder, the trash, the row's folder and canvas,
// and the ids of what the row adds.
struct Ids
{
    uint32_t root = 1, home = 2, trash = 3, folder = 4, canvas = 5, attribute = 6, newFolder = 7, newCanvas = 8;
};

TEST_P(RefusedIndexCommit, ACommitRefusedOnTheRightsItsEarlierActionsLeaveChangesNothingAcrossARestart)
{
    const auto rename = [](NodeSyncWire& w, const Ids& ids) {
        w.attribute(ids.attribute, ids.folder, "folder-name", NodeSyncWire::text(QStringLiteral("Renamed")));
    };
    const auto renameCanvas = [](NodeSyncWire& w, const Ids& ids) {
        w.attribute(ids.attribute, ids.canvas, "canvas-name", NodeSyncWire::text(QStringLiteral("Renamed")));
    };
    const auto share = [](NodeSyncWire& w, const Ids& ids) {
        w.attribute(ids.attribute, ids.canvas, "link-permission", NodeSyncWire::text(QStringLiteral("View")));
    };
    struct Case
    {
        const char* name;
        std::function<void(NodeSyncWire&, const Ids&)> actions;
    };
    const Case cases[] = {
        {"a folder renamed after the commit moved it into the trash",
         [&](NodeSyncWire& w, const Ids& ids) { rename(w.move(ids.folder, ids.trash), ids); }},
        {"a canvas renamed after the commit moved it into the trash",
         [&](NodeSyncWire& w, const Ids& ids) { renameCanvas(w.move(ids.canvas, ids.trash), ids); }},
        {"a canvas shared by link after the commit moved its folder into the trash",
         [&](NodeSyncWire& w, const Ids& ids) { share(w.move(ids.folder, ids.trash), ids); }},
        {"a canvas filed in a new folder that the commit leaves without a parent",
         [](NodeSyncWire& w, const Ids& ids) {
             w.node("guid-detached-folder", ids.newFolder, 0, "server_index_folder", "detached")
                 .attribute(ids.attribute, ids.newFolder, "folder-name", NodeSyncWire::text(QStringLiteral("Detached")))
                 .node("guid-detached-canvas", ids.newCanvas, ids.newFolder, "canvas_document", "detached-c");
         }},
    };
    auto program = startRestProgram();
    std::string token = login(kEmail, kPassword);
    struct Row
    {
        QByteArray folder, canvas, rest;
    };
    std::vector<Row> rows;
    for (size_t k = 0; k < std::size(cases); ++k) {
        Row row;
        row.folder = created(token, "/api/v1/canvas-folders", QByteArray(R"({"name":"Row )") + QByteArray::number(int(k)) + "\"}");
        row.canvas = created(token, "/api/v1/canvases",
                             R"({"name":"Canvas )" + QByteArray::number(int(k)) + R"(","folder_id":")" + row.folder + "\"}");
        row.rest = restView(token, row.folder, row.canvas);
        rows.push_back(row);
    }
    const QByteArray home = homeSeenFresh(token);
    ASSERT_TRUE(home.contains(rows.back().folder)) << home.constData();

    const std::unique_ptr<SyncTestClient> writer = subscriber(token);
    const std::unique_ptr<SyncTestClient> reader = subscriber(token);
    ASSERT_TRUE(writer && reader);
    const SentIndex sent(writer->messages(2));
    const uint32_t rootId = sent.child(0, {});
    const uint32_t homeId = sent.child(rootId, QByteArray::number(m_userId));
    const uint32_t trashId = sent.child(homeId, "trash." + QByteArray::number(m_userId));
    ASSERT_NE(trashId, 0u) << sent.text(rootId).constData();
    const auto bind = [&](NodeSyncWire& w, uint32_t serverId, uint32_t readId, uint32_t hostReadId) {
        const SyncTestClient::Message& m = sent.node(serverId);
        w.introduce(static_cast<Korrin::MessageType>(m.type), m.guid, readId, hostReadId, m.typeName, m.name);
    };
    uint64_t id = 100;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        const Ids ids;
        const uint32_t folderId = sent.child(homeId, rows[k].folder);
        ASSERT_NE(folderId, 0u) << sent.text(homeId).constData();
        const uint32_t canvasId = sent.childOfType(folderId, "canvas_document");
        ASSERT_NE(canvasId, 0u) << sent.text(folderId).constData();
        NodeSyncWire wire;
        wire.select(1).begin(++id);
        bind(wire, rootId, ids.root, 0);
        bind(wire, homeId, ids.home, ids.root);
        bind(wire, trashId, ids.trash, ids.home);
        bind(wire, folderId, ids.folder, ids.home);
        bind(wire, canvasId, ids.canvas, ids.folder);
        c.actions(wire, ids);
        wire.commit(id);
        ASSERT_NO_FATAL_FAILURE(settle(*reader));
        reader->clear();
        writer->send(2, wire.bytes());
        const auto response = writer->waitForTransactionResponse(id);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->value, static_cast<uint32_t>(Response::Refused));
        EXPECT_EQ(response->code, static_cast<int32_t>(Response::PermissionDenied));
        EXPECT_EQ(response->text, QStringLiteral("Permission denied"));
        ASSERT_NO_FATAL_FAILURE(settle(*reader));
        for (const auto& m : reader->messages(2))
            ADD_FAILURE() << "the second subscriber was sent message type " << m.type;
        EXPECT_EQ(homeSeenFresh(token), home);
        EXPECT_EQ(restView(token, rows[k].folder, rows[k].canvas), rows[k].rest);
    }
    stop(program);

    program = startRestProgram();
    token = login(kEmail, kPassword);
    EXPECT_EQ(homeSeenFresh(token), home);
    for (const Row& row : rows)
        EXPECT_EQ(restView(token, row.folder, row.canvas), row.rest);
    stop(program);
}

INSTANTIATE_TEST_SUITE_P(Stores, RefusedIndexCommit, ::testing::Values(Store::Json, Store::Postgres),
                         ProgramTest::storeName);

} // namespace
