/*
 * Feeds document management requests through a channel handler and checks the reply, the server's
 * document collection and the recorded storage, node sync and audit calls. Most tests follow the
 * same path: seed documents, clear what was recorded, hand in one serialised message, then read
 * the reply. Result 0 means done for change requests, while a create request answers 1 for success
 * and 2 for refusal. Several tables run their rows against one shared server, so a row sees what
 * the rows before it did.
 */
#include "DocumentChannelFixture.h"
#include "core/DocumentState.h"

#include "protocol/MessageDocumentChangeName.h"
#include "protocol/MessageDocumentChangeState.h"
#include "protocol/MessageDocumentDelete.h"
#include "protocol/MessageDocumentLoadFromStorage.h"
#include "protocol/MessageDocumentNew.h"
#include "protocol/MessageDocumentSaveToStorage.h"
#include "protocol/MessageDocumentVerifyPassword.h"

#include "futures/Future.h"


using namespace Korrin;

namespace {

// Document ids as clients make them.
const QByteArray kId1 = "00000000-0000-4000-8000-000000000001";
const QByteArray kId2 = "00000000-0000-4000-8000-000000000002";

class DocumentManagementTest : public DocumentChannelFixture
{
protected:
    // The display name is derived from the id, for example "Name of
    // 00000000-0000-4000-8000-000000000001", so a test can work out the name it expects in the
    // reply. Without a password argument the message carries a null string, which the enforcing
    // settings refuse for a personal folder.
    static MessageDocumentNew newDocument(const QByteArray& id, const QByteArray& type, uint32_t wireId,
                                          const QString& password = {})
    {
        MessageDocumentNew message;
        message.password = password;
        message.documentWireId = wireId;
        message.info.documentId = id;
        message.info.typeName = type;
        message.info.name = QStringLiteral("Name of ") + QString::fromUtf8(id);
        return message;
    }
    // Reading does not consume the message: one test calls this three times for the same reply.
    // Call clearSent() before a second create request whose reply is to be read, so that the
    // earlier reply is gone.
    MessageDocumentNewResponse newResponse() const
    {
        return connection->only<MessageDocumentNewResponse>(MESSAGE_DOCUMENT_NEW_RESPONSE);
    }
    // The state travels as text and is passed on unchecked, so a test can also send a name that
    // the server does not accept.
    static MessageDocumentChangeState changeState(const QByteArray& id, const QByteArray& state)
    {
        MessageDocumentChangeState message;
        message.documentId = id;
        message.stateName = state;
        // An arbitrary id; the tests in this file do not compare it with the reply.
        message.requestId = 3;
        return message;
    }
    // Fits message types that need no more than a document id and a request id. The other members,
    // such as a password, keep their defaults.
    template <typename Message>
    static Message request(const QByteArray& id)
    {
        Message message;
        message.documentId = id;
        message.requestId = 3;
        return message;
    }
    static MessageDocumentChangeName rename(const QByteArray& id, const QString& name)
    {
        MessageDocumentChangeName message;
        message.documentId = id;
        message.name = name;
        message.requestId = 3;
        return message;
    }
    // The audit entries written so far, oldest first, as "action details".
    std::vector<QString> auditEntries()
    {
        // Queues an empty task on the database connection and waits for it, so that audit writes
        // queued there earlier are done before the select. Without this wait the result could lack
        // the newest entries.
        Futures::via(db->connection().get(), [] {}).get();
        const auto response = audit->select(AuditLog::Query(), AuditLog::Pagination()).get();
        std::vector<QString> out;
        // The select returns the newest entry first, so walking it backwards gives the oldest
        // first. Tests rely on that order when they index the result.
        for (auto it = response.events.rbegin(); it != response.events.rend(); ++it)
            out.push_back(it->action + ' ' + it->details);
        return out;
    }
};

// Runs the reasons for turning down a create request, one row each. The rows differ from a valid
// request in one respect, so the error text shows which check answered.
TEST_F(DocumentManagementTest, NewDocumentRefusals)
{
    // The entry has a null document on purpose: an occupied wire id is enough for a refusal,
    // whatever it points at.
    connection->documentMap().setDocumentWireId(4, "taken", nullptr);
    Settings enforcing;
    enforcing.setEnforceVantorFolderPassword(true);
    struct Case
    {
        const char* name;
        MessageDocumentNew message;
        // Chooses between the enforcing settings and default ones for this row.
        bool enforcePassword;
        QString text;
    };
    // The malformed ids cover two forms: one differs from a valid id only by a capital A as its
    // last digit, the other is a relative path.
    const Case cases[] = {
        {"wire id in use", newDocument(kId1, "personal-folder", 4), false,
         QStringLiteral("Document wire id 4 already exists")},
        {"upper-case id", newDocument("00000000-0000-4000-8000-00000000000A", "personal-folder", 5), false,
         QStringLiteral("Invalid document id \"00000000-0000-4000-8000-00000000000A\"")},
        {"path in the id", newDocument("../../etc", "personal-folder", 5), false,
         QStringLiteral("Invalid document id \"../../etc\"")},
        {"unknown type", newDocument(kId1, "no-such-type", 5), false,
         QStringLiteral("Document type \"no-such-type\" is not known")},
        {"server index", newDocument(kId1, "server-index", 5), false,
         QStringLiteral("Document type \"server-index\" is prohibited to create")},
        {"canvas", newDocument(kId1, "qv-brevia", 5), false,
         QStringLiteral("Canvases must be created using server-index CanvasDocument")},
        {"folder without password, enforced", newDocument(kId1, "personal-folder", 5), true,
         QStringLiteral("The server configuration forbids creating documents without a password")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each row, so that password enforcement in one row cannot decide the
        // outcome of another.
        server->setSettings(c.enforcePassword ? enforcing : Settings());
        connection->clearSent();
        receive(c.message);
        const auto reply = newResponse();
        EXPECT_EQ(reply.documentWireId, c.message.documentWireId);
        EXPECT_EQ(reply.result, 2);
        EXPECT_EQ(reply.errorText, c.text);
        // These refusals leave the name empty. A request that fails later, when the document is
        // added to the collection, does return the name; see
        // ATakenDocumentIdIsRefusedAndLeavesNothingBehind.
        EXPECT_EQ(reply.documentName, QString());
    }
    // A refusal must have no side effects: no row using this id registered a document, and node
    // sync was never asked to create anything.
    EXPECT_EQ(server->documents()->findDocumentById(kId1), nullptr);
    EXPECT_TRUE(nodeSync->calls().empty());
}

// The successful counterpart of the refusals: password enforcement is on, and the request gets
// through because it brings a password.
TEST_F(DocumentManagementTest, NewDocumentIsRegisteredLinkedAndProtected)
{
    Settings enforcing;
    enforcing.setEnforceVantorFolderPassword(true);
    server->setSettings(enforcing);
    // Taken before the request as a lower bound. The later comparison allows equality because both
    // readings may fall on the same clock value.
    const Ferrow::TimeStamp before = Ferrow::TimeStamp::currentTime();
    receive(newDocument(kId1, "personal-folder", 12, QStringLiteral("pw")));

    const auto reply = newResponse();
    EXPECT_EQ(reply.result, 1);
    EXPECT_EQ(reply.errorText, QString());
    EXPECT_EQ(reply.documentName, QStringLiteral("Name of ") + QString::fromUtf8(kId1));
    const auto document = server->documents()->findDocumentById(kId1);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->documentType(), "personal-folder");
    EXPECT_TRUE(document->passwords().main.passwordMatches(QStringLiteral("pw")));
    // The password of a create request becomes the main password only; the access password stays
    // unset.
    EXPECT_FALSE(document->passwords().access.isSet());
    EXPECT_GE(document->createdTimestamp(), before);
    // A new document counts as unmodified, so both timestamps must hold the very same value and
    // not two separate clock readings.
    EXPECT_EQ(document->createdTimestamp(), document->modifiedTimestamp());
    EXPECT_EQ(document->documentState(), ActiveAutosave);
    EXPECT_EQ(connection->documentMap().findByWireId(12)->document, document);
    // The order matters: node sync is created for the wire id and then enabled, both with the 12
    // from the request.
    EXPECT_EQ(nodeSync->calls(), (std::vector<QByteArray>{"create 12", "enable 12"}));
    // Creating the document does not by itself add it to storage, even though its state is the
    // autosaving one.
    EXPECT_TRUE(server->storage()->calls("addDocumentToStorage").empty());
}

// A connection has one client state document at a time. Creating another takes the first out of
// the collection and archives it.
TEST_F(DocumentManagementTest, ASecondClientStateReplacesTheFirst)
{
    receive(newDocument(kId1, "client-state", 1));
    // This shared pointer keeps the object alive after it leaves the collection, so its final
    // state can still be read below.
    const auto first = server->documents()->findDocumentById(kId1);
    ASSERT_NE(first, nullptr);
    // A client state starts with autosave disabled, unlike a personal folder, which starts in
    // ActiveAutosave.
    EXPECT_EQ(first->documentState(), DisabledAutosave);
    EXPECT_EQ(connection->clientStateDocument(), first);

    receive(newDocument(kId2, "client-state", 2));
    EXPECT_EQ(server->documents()->findDocumentById(kId1), nullptr);
    EXPECT_EQ(first->documentState(), Archived);
    const auto second = server->documents()->findDocumentById(kId2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->documentState(), DisabledAutosave);
    EXPECT_EQ(connection->clientStateDocument(), second);
}

// The id is well formed and the wire id is free, so the request gets as far as adding to the
// collection and fails there. A client state is used because its success would have replaced the
// current one, which makes an incomplete rollback visible.
TEST_F(DocumentManagementTest, ATakenDocumentIdIsRefusedAndLeavesNothingBehind)
{
    receive(newDocument(kId1, "client-state", 1));
    const auto clientState = connection->clientStateDocument();
    ASSERT_NE(clientState, nullptr);
    // Occupies the id that the next request asks for.
    server->addStoredDocument(kId2, "personal-folder", "Existing");
    connection->clearSent();
    receive(newDocument(kId2, "client-state", 8));
    EXPECT_EQ(newResponse().result, 2);
    EXPECT_EQ(newResponse().errorText, QStringLiteral("Could not add document to the collection"));
    EXPECT_EQ(newResponse().documentName, QStringLiteral("Name of ") + QString::fromUtf8(kId2));
    // The client keeps its client state, and the wire id is free again.
    EXPECT_EQ(connection->clientStateDocument(), clientState);
    EXPECT_EQ(server->documents()->findDocumentById(kId1), clientState);
    EXPECT_FALSE(connection->documentMap().containsWireId(8));
    connection->clearSent();
    // Reusing wire id 8 with a fresh document id proves that the failed request released it;
    // otherwise this would be refused as already existing.
    receive(newDocument("00000000-0000-4000-8000-000000000003", "personal-folder", 8));
    EXPECT_EQ(newResponse().result, 1);
}

// Tries state names on a folder and on the index. The last row is the one that succeeds, and the
// checks after the loop look at its effects.
TEST_F(DocumentManagementTest, StateChanges)
{
    server->addStoredDocument("pf-1", "personal-folder", "Folder");
    server->addStoredDocument("index-1", "server-index", "Index");
    // The permission manager refuses these on the index before the request runs (see PermissionMatrix).
    server->setPermissionManager(nullptr);
    struct Case
    {
        const char* name;
        QByteArray id;
        QByteArray state;
        int32_t result;
        QByteArray text;
    };
    // The name "invalidated" gets the same answer as a word that is no state at all. Keep the
    // successful row last: the sent messages are cleared per row, and the check after the loop
    // reads those of the final one.
    const Case cases[] = {
        {"unknown name", "pf-1", "sleeping", 1, "Invalid state 'sleeping'"},
        {"invalidated", "pf-1", "invalidated", 1, "Invalid state 'invalidated'"},
        {"server index", "index-1", "disabled_autosave", 1, "It's prohibited to change state of server-index document"},
        {"folder to demo", "pf-1", "disabled_autosave", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connection->clearSent();
        receive(changeState(c.id, c.state));
        const auto reply = changeResponse();
        EXPECT_EQ(reply.result, c.result);
        EXPECT_EQ(reply.errorText, c.text);
    }
    EXPECT_EQ(server->documents()->findDocumentById("pf-1")->documentState(), DisabledAutosave);
    // The new state reached the client, then the new info.
    EXPECT_EQ(connection->sentTypes(), (std::vector<MessageType>{MESSAGE_DOCUMENT_CHANGE_STATE, MESSAGE_DOCUMENT_INFO_LIST,
                                                                 MESSAGE_DOCUMENT_CHANGE_RESPONSE}));
}

// Only switching a canvas into or out of the demo state, DisabledAutosave, writes a demo-state
// entry. Archiving succeeds without adding one.
TEST_F(DocumentManagementTest, DemoStateOfACanvasIsAudited)
{
    server->addStoredDocument("canvas-1", "qv-brevia", "Canvas");
    // Changing the state needs ownership here; in PermissionMatrix even an editor is stopped at
    // the gate for it.
    permissions->setOwner(alice.id, canvasNode);
    // The canvas goes to demo and back, which should yield one entry with "true" followed by one
    // with "false".
    for (const QByteArray& state : {QByteArray("disabled_autosave"), QByteArray("active_autosave")}) {
        connection->clearSent();
        receive(changeState("canvas-1", state));
        EXPECT_EQ(changeResponse().result, 0);
    }
    connection->clearSent();
    receive(changeState("canvas-1", "archived"));
    EXPECT_EQ(changeResponse().result, 0);
    const auto entries = auditEntries();
    std::vector<QString> demo;
    // Entries for other actions may be present, so only those that mention demo-state are counted.
    for (const QString& entry : entries)
        if (entry.contains(QStringLiteral("demo-state")))
            demo.push_back(entry);
    // Two entries for three state changes: the archiving added none. On failure the total number
    // of entries is printed too.
    ASSERT_EQ(demo.size(), 2u) << entries.size();
    EXPECT_TRUE(demo[0].contains(QStringLiteral("true")));
    EXPECT_TRUE(demo[1].contains(QStringLiteral("false")));
}

// The rows are a sequence on one folder, not independent cases: the rename changes the name that
// is checked at the end, and the delete comes last because later requests would no longer find the
// folder.
TEST_F(DocumentManagementTest, DeleteRenameSaveAndLoad)
{
    // Kept so that the name can be read after the folder has left the collection.
    const auto folder = server->addStoredDocument("pf-1", "personal-folder", "Folder");
    server->addStoredDocument("index-1", "server-index", "Index");
    // The permission manager refuses these on the index before the request runs (see PermissionMatrix).
    server->setPermissionManager(nullptr);
    struct Case
    {
        const char* name;
        // Stored in serialised form because the rows use different message types.
        QByteArray bundle;
        int32_t result;
        QByteArray text;
        // The complete list of storage calls expected for the row, in order; empty means that
        // storage must not be touched.
        std::vector<QByteArray> storageCalls;
    };
    // Some successes do nothing: renaming "Folder" to "Folder" saves no name, and loading is
    // skipped while the document autosaves. A delete first records the new state and then deletes,
    // so its two calls must appear in that order.
    const Case cases[] = {
        {"rename to the same name", bundle(rename("pf-1", QStringLiteral("Folder"))), 0, "", {}},
        {"rename to empty", bundle(rename("pf-1", QString())), 1, "Empty name is not allowed", {}},
        {"rename", bundle(rename("pf-1", QStringLiteral("Renamed"))), 0, "", {"saveDocumentName pf-1"}},
        {"load while saving automatically", bundle(request<MessageDocumentLoadFromStorage>("pf-1")), 0, "", {}},
        {"save", bundle(request<MessageDocumentSaveToStorage>("pf-1")), 0, "", {"saveDocumentToStorage pf-1"}},
        {"delete the index", bundle(request<MessageDocumentDelete>("index-1")), 1, "This document can't be deleted", {}},
        {"delete", bundle(request<MessageDocumentDelete>("pf-1")), 0, "",
         {"updateDocumentState pf-1 2", "deleteDocument pf-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connection->clearSent();
        // Without clearing, the calls of earlier rows would be compared as well.
        server->storage()->clear();
        handler->receiveData(8, c.bundle);
        const auto reply = changeResponse();
        EXPECT_EQ(reply.result, c.result);
        EXPECT_EQ(reply.errorText, c.text);
        EXPECT_EQ(server->storage()->calls(), c.storageCalls);
    }
    EXPECT_EQ(folder->name(), QStringLiteral("Renamed"));
    EXPECT_EQ(server->documents()->findDocumentById("pf-1"), nullptr);
}

// Counterpart of the row "load while saving automatically": the same request does reach storage
// once autosave is disabled.
TEST_F(DocumentManagementTest, LoadReplacesUnsavedContentOnlyInDemoState)
{
    const auto folder = server->addStoredDocument("pf-1", "personal-folder", "Folder");
    // This is the state in which edits are not saved, so loading has something to restore.
    folder->setDocumentState(DisabledAutosave);
    receive(request<MessageDocumentLoadFromStorage>("pf-1"));
    EXPECT_EQ(changeResponse().result, 0);
    EXPECT_EQ(server->storage()->calls("loadDocumentFromStorage"), std::vector<QByteArray>{"loadDocumentFromStorage pf-1"});

    // Without a store the request fails instead of reaching a null store.
    server->setStorageAttached(false);
    connection->clearSent();
    receive(request<MessageDocumentSaveToStorage>("pf-1"));
    EXPECT_EQ(changeResponse().errorText, "Server has no document storage");
}

// The permission matrix of the channel's gated requests: document type x actor x operation.
TEST_F(DocumentManagementTest, PermissionMatrix)
{
    // One user per permission level. Alice, from the fixture, has no grant on the canvas and
    // serves as the outsider there.
    const Korrin::User viewer = createUser(QStringLiteral("Viewer"), QStringLiteral("viewer@example.com"));
    const Korrin::User editor = createUser(QStringLiteral("Editor"), QStringLiteral("editor@example.com"));
    const Korrin::User owner = createUser(QStringLiteral("Owner"), QStringLiteral("owner@example.com"));
    grant(viewer, Permission::View);
    grant(editor, Permission::Edit);
    permissions->setOwner(owner.id, canvasNode);
    permissions->setEditorsCanShare(false, canvasNode);
    server->addStoredDocument("canvas-1", "qv-brevia", "Canvas");
    server->addStoredDocument("index-1", "server-index", "Index");
    server->addStoredDocument("pf-1", "personal-folder", "Folder");

    // The numeric order doubles as the column index into Row::results, and the loop below counts
    // from Verify to Archive. A new operation needs its place here, in bundleOf and in each row.
    enum Op { Verify, Save, Rename, Delete, EditState, Archive };
    const auto bundleOf = [&](Op op, const QByteArray& id) {
        switch (op) {
        case Verify: return bundle(request<MessageDocumentVerifyPassword>(id));
        case Save: return bundle(request<MessageDocumentSaveToStorage>(id));
        case Rename: return bundle(rename(id, QStringLiteral("Other")));
        case Delete: return bundle(request<MessageDocumentDelete>(id));
        case EditState: return bundle(changeState(id, "disabled_autosave"));
        case Archive: return bundle(changeState(id, "archived"));
        }
        return QByteArray();
    };
    // 2: refused by the gate; 1: passed the gate, refused by the request; 0: done.
    struct Row
    {
        QByteArray id;
        const Korrin::User* actor;
        int32_t results[6]; // Verify, Save, Rename, Delete, EditState, Archive
    };
    // Reading example: the editor's {0, 0, 1, 2, 2, 2} means that verify and save work, rename
    // passes the gate but the request itself refuses it for a canvas, and the other three stop at
    // the gate. Even the owner gets 1 for deleting the canvas.
    const Row rows[] = {
        {"canvas-1", &alice, {2, 2, 2, 2, 2, 2}},
        {"canvas-1", &viewer, {0, 2, 2, 2, 2, 2}},
        {"canvas-1", &editor, {0, 0, 1, 2, 2, 2}},
        {"canvas-1", &owner, {0, 0, 1, 1, 0, 0}},
        {"index-1", &alice, {0, 0, 2, 2, 2, 2}},
        {"pf-1", &alice, {0, 0, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        for (int op = Verify; op <= Archive; ++op) {
            // Names document, user and operation number, since one assertion serves the whole
            // matrix.
            SCOPED_TRACE(row.id.toStdString() + " " + row.actor->fullName.toStdString() + " op " + std::to_string(op));
            // Each cell starts from an active document of the original name.
            if (const auto d = server->documents()->findDocumentById(row.id)) {
                d->setDocumentState(ActiveAutosave);
                d->setName(QStringLiteral("Name"));
            }
            // Connects anew for each cell, so the reply read below belongs to this user and this
            // operation.
            connect(*row.actor);
            handler->receiveData(8, bundleOf(Op(op), row.id));
            // The folder has no password, so its delete has already run when receiveData returns.
            // It is put back here because the EditState and Archive cells still need it.
            if (op == Delete && row.id == "pf-1")
                server->addStoredDocument("pf-1", "personal-folder", "Folder");
            EXPECT_EQ(changeResponse().result, row.results[op]);
        }
    }
}

} // namespace
