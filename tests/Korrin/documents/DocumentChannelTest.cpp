/*
 * Feeds bundles of client messages to a document channel handler on stream 8 and checks its
 * replies, its stop reasons and the calls it passes on to the node sync side. A usual test adds
 * documents to the server, calls receive() and reads the recorded messages back from the
 * connection. The handler also keeps a set of hidden documents, which decides whether later info
 * and state changes reach the client. Tests that expect a document in that set through missing
 * rights send a list request or a recheck first. clearSent() separates the messages of set-up from
 * those under test.
 */
#include "DocumentChannelFixture.h"
#include "core/DocumentState.h"

#include "documents/DocumentMap.h"
#include "protocol/MessageDocumentChangeState.h"
#include "protocol/MessageDocumentInfoUpdate.h"
#include "protocol/MessageDocumentRequestListAll.h"
#include "protocol/MessageDocumentSubscribe.h"
#include "protocol/MessageDocumentUnsubscribe.h"

using namespace Korrin;

namespace {

class DocumentChannelTest : public DocumentChannelFixture
{
protected:
    // The ids listed by the 403 messages sent, in order.
    std::vector<QByteArray> listedIds() const
    {
        // Joins the lists without removing duplicates, so a list sent twice shows up as repeated
        // ids and fails a comparison with a fixed vector.
        std::vector<QByteArray> ids;
        for (const auto& list : infoLists())
            for (const auto& info : list.documents)
                ids.push_back(info.documentId);
        return ids;
    }
};

TEST_F(DocumentChannelTest, BecomesTheReceiverOfItsStreamAndLeavesItWhenDestroyed)
{
    EXPECT_EQ(connection->receiver(), handler.get());
    // The connection outlives the handler here, so the handler has to remove itself as receiver or
    // the connection would keep a dangling pointer.
    handler.reset();
    EXPECT_EQ(connection->receiver(), nullptr);
}

TEST_F(DocumentChannelTest, MissingFactoryAfterListAllStopsTheConnectionButTheListIsStillSent)
{
    TestSupport::TraceCapture trace;
    QByteArray bytes = bundle(MessageDocumentRequestListAll());
    // A bare four-byte action id placed behind a complete list request. The id has a name, which
    // the trace prints, but no factory in this handler, so decoding ends there.
    const uint32_t unknown = MESSAGE_DOCUMENT_CLIENT_ASSET_REQUEST;
    bytes.append(reinterpret_cast<const char*>(&unknown), 4);
    handler->receiveData(8, bytes);

    EXPECT_EQ(trace.count("ActionFactory::addActionsToList # Missing factory 418 "
                          "(MESSAGE_DOCUMENT_CLIENT_ASSET_REQUEST) at 8 after 402 (1)"),
              1)
        << trace.text().toStdString();
    ASSERT_EQ(connection->stopReasons().size(), 1u);
    // The stop reason carries only the fixed part of the message; the ids and the position appear
    // in the trace alone.
    EXPECT_EQ(connection->stopReasons()[0],
              QStringLiteral("Early error in server documenthandler: ActionFactory::addActionsToList # Missing factory"));
    // The list request was decoded before the unknown id was met, and it is performed although the
    // connection is being stopped.
    ASSERT_EQ(infoLists().size(), 1u);
    EXPECT_TRUE(infoLists()[0].completeList);
}

TEST_F(DocumentChannelTest, UndecodableBundlesPerformNothing)
{
    MessageDocumentSubscribe badType;
    badType.documentId = "doc";
    QByteArray badTypeBytes = bundle(badType);
    // Overwrites the first of the last four bytes, the low byte in a little-endian field, which
    // turns the type into 2, a value the decoder refuses.
    badTypeBytes[badTypeBytes.size() - 4] = 2; // the password type, last field
    const QByteArray listAll = bundle(MessageDocumentRequestListAll());
    // Six bytes keep the four-byte action id and two bytes more, so the reader recognises the
    // message and then runs out of data inside it.
    const QByteArray truncated = bundle(MessageDocumentUnsubscribe()).left(6);

    struct Case
    {
        const char* name;
        int stream;
        QByteArray bytes;
        QString reason;
    };
    // The first row begins with a good list request but comes on stream 2, so no list is sent. The
    // second has no list request at all. The third has a whole one before the cut message, so
    // exactly one list is sent.
    const Case cases[] = {
        {"wrong stream", 2, listAll,
         QStringLiteral("Early error in server documenthandler: ServerDocumentHandler::receiveData # Wrong stream index")},
        {"bad password type", 8, badTypeBytes, QStringLiteral("Early error in server documenthandler: Bad password type")},
        {"field past the end", 8, listAll + truncated,
         QStringLiteral("Early error in server documenthandler: BundleReader::read # tried to read past the end")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh connection, because the stop reasons of the case before would
        // break the count of one.
        connect(alice);
        handler->receiveData(c.stream, c.bytes);
        ASSERT_EQ(connection->stopReasons().size(), 1u);
        EXPECT_EQ(connection->stopReasons()[0], c.reason);
        // Only a list request decoded ahead of the broken part is performed.
        EXPECT_EQ(infoLists().size(), c.bytes.startsWith(listAll) && c.stream == 8 ? 1u : 0u);
    }
}

TEST_F(DocumentChannelTest, AnEmptyBundleDoesNothing)
{
    // No bytes means no requests, which is valid input, unlike a bundle that ends in the middle of
    // a message.
    handler->receiveData(8, QByteArray());
    EXPECT_TRUE(connection->sent().empty());
    EXPECT_TRUE(connection->stopReasons().empty());
}

TEST_F(DocumentChannelTest, AFailingRequestIsReportedAndTheNextOneStillRuns)
{
    nodeSync.reset(); // the unsubscribe then fails
    receive(MessageDocumentUnsubscribe(), MessageDocumentRequestListAll());
    ASSERT_EQ(connection->stopReasons().size(), 1u);
    // An error while performing a request starts with "Error" instead of "Early error", which is
    // used for decoding. It ends that request only, so the list request behind it still gets its
    // answer.
    EXPECT_EQ(connection->stopReasons()[0],
              QStringLiteral("Error in server documenthandler: "
                             "ServerDocumentHandler::processDocumentUnsubscribe # Sync handler is gone"));
    EXPECT_EQ(infoLists().size(), 1u);
}

TEST_F(DocumentChannelTest, UnsubscribeGoesToTheNodeSyncSide)
{
    MessageDocumentUnsubscribe message;
    message.documentWireId = 17;
    receive(message);
    // The wire id is passed on unchanged, 17 in and 17 out, and this handler itself sends the
    // client no confirmation.
    EXPECT_EQ(nodeSync->calls(), std::vector<QByteArray>{"unsubscribe 17"});
    EXPECT_TRUE(connection->sent().empty());
}

TEST_F(DocumentChannelTest, TheListHoldsActiveDocumentsTheUserMayViewAndHidesTheRest)
{
    // One document for each outcome: pf-1 is active and viewable, canvas-1 is active but not
    // viewable and so becomes hidden, and pf-2 is archived, which leaves it out of the list
    // without hiding it.
    const auto folder = server->addStoredDocument("pf-1", "personal-folder", "Folder");
    const auto canvas = server->addStoredDocument("canvas-1", "qv-brevia", "Canvas");
    const auto archived = server->addStoredDocument("pf-2", "personal-folder", "Old");
    archived->setDocumentState(Archived);
    protect(*folder, "secret");

    receive(MessageDocumentRequestListAll());
    EXPECT_EQ(listedIds(), (std::vector<QByteArray>{"pf-1"}));
    const auto info = infoLists().at(0).documents.at(0);
    EXPECT_EQ(info.name, QStringLiteral("Folder"));
    EXPECT_EQ(info.typeName, "personal-folder");
    EXPECT_EQ(info.stateName, "active_autosave");
    // protect() was given one password, which counts as the main one, so the two flags must
    // differ.
    EXPECT_TRUE(info.hasMainPassword);
    EXPECT_FALSE(info.hasAccessPassword);
    EXPECT_TRUE(handler->isHidden("canvas-1"));
    EXPECT_FALSE(handler->isHidden("pf-2"));

    // A hidden document gets no info, no update and no state change; a listed one its state.
    connection->clearSent();
    handler->distributeDocumentInfo(canvas);
    handler->distributeDocumentInfoUpdate(*canvas);
    handler->documentStateUpdated(canvas);
    EXPECT_TRUE(connection->sent().empty());
    handler->documentStateUpdated(folder);
    const auto state = connection->only<MessageDocumentChangeState>(MESSAGE_DOCUMENT_CHANGE_STATE);
    EXPECT_EQ(state.documentId, "pf-1");
    EXPECT_EQ(state.stateName, "active_autosave");
    // No request of this client caused the change, so the request id is 0.
    EXPECT_EQ(state.requestId, 0u);

    // Without a permission manager every active document is listed and nothing is hidden.
    server->setPermissionManager(nullptr);
    // A new connection with a new handler, so that neither the earlier list nor the earlier hidden
    // entry for canvas-1 affects the result.
    connect(alice);
    receive(MessageDocumentRequestListAll());
    EXPECT_EQ(listedIds(), (std::vector<QByteArray>{"pf-1", "canvas-1"}));
    EXPECT_FALSE(handler->isHidden("canvas-1"));
}

TEST_F(DocumentChannelTest, InfoUpdatesCarrySizeAndModificationTime)
{
    const auto folder = server->addStoredDocument("pf-1", "personal-folder", "Folder");
    folder->setSize(1234);
    folder->setModifiedTimestamp(Ferrow::TimeStamp::currentTime());
    // Drops anything the set-up may have sent, leaving the explicit update as the message to read.
    connection->clearSent();
    handler->distributeDocumentInfoUpdate(*folder);
    const auto update = connection->only<MessageDocumentInfoUpdate>(MESSAGE_DOCUMENT_INFO_UPDATE);
    EXPECT_EQ(update.documentId, "pf-1");
    EXPECT_EQ(update.size, 1234u);
    EXPECT_EQ(update.modified, folder->modifiedTimestamp());
}

TEST_F(DocumentChannelTest, RecheckHidesALostDocumentOnceAndShowsItAgain)
{
    const auto canvas = server->addStoredDocument("canvas-1", "qv-brevia", "Canvas");
    const auto index = server->addStoredDocument("index-1", "server-index", "Index");
    // The node is not attached to any tree; what counts for the recheck is that it belongs to the
    // document of type server-index.
    auto indexNode = std::make_shared<ServerNode>(index.get());
    grant(alice, Permission::View);
    receive(MessageDocumentRequestListAll());
    ASSERT_FALSE(handler->isHidden("canvas-1"));

    permissions->clearUserPermissionOverride(alice.id, canvasNode);
    connection->clearSent();
    connection->permissionsChanged().raise(indexNode);
    // The second event finds canvas-1 already hidden and must stay silent, otherwise two state
    // changes would be counted below.
    connection->permissionsChanged().raise(indexNode);
    const auto states = connection->sentOf<MessageDocumentChangeState>(MESSAGE_DOCUMENT_CHANGE_STATE);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].documentId, "canvas-1");
    // The client is told "archived" although the document itself is still active; this is how a
    // document it may no longer view disappears for it.
    EXPECT_EQ(states[0].stateName, "archived");
    EXPECT_TRUE(handler->isHidden("canvas-1"));

    // A node of another document does not start a recheck.
    grant(alice, Permission::View);
    connection->clearSent();
    connection->permissionsChanged().raise(std::make_shared<ServerNode>(canvas.get()));
    EXPECT_TRUE(connection->sent().empty());

    // The right was granted again above, but canvas-1 stays hidden until an event for the index
    // starts the recheck. It then returns in an info list.
    connection->permissionsChanged().raise(indexNode);
    EXPECT_FALSE(handler->isHidden("canvas-1"));
    ASSERT_EQ(infoLists().size(), 1u);
    EXPECT_EQ(infoLists()[0].documents.at(0).documentId, "canvas-1");
}

TEST_F(DocumentChannelTest, LosingTheContentOfASubscribedDocumentUnsubscribesIt)
{
    // The owner of a canvas in the trash may still see its settings but not its content.
    const auto trashed = server->addStoredDocument("trashed-1", "qv-brevia", "Trashed");
    permissions->setOwner(alice.id, trashedNode);
    // An entry in the document map is what makes the document subscribed for this client, and its
    // wire id 9 is the one the unsubscribe call must name.
    connection->documentMap().setDocumentWireId(9, "trashed-1", trashed);
    TestSupport::TraceCapture trace;
    handler->recheckPermissions();
    EXPECT_EQ(nodeSync->calls(), std::vector<QByteArray>{"unsubscribe 9"});
    EXPECT_EQ(trace.count("User Alice (" + QByteArray::number(alice.id) +
                          ") no longer has permission to view qv-brevia \"Trashed\" trashed-1, unsubscribing"),
              1)
        << trace.text().toStdString();
    // Alice may still see the settings as the owner, so the document loses its subscription but is
    // neither hidden nor reported as archived.
    EXPECT_FALSE(handler->isHidden("trashed-1"));
    EXPECT_TRUE(connection->sent().empty());
}

TEST_F(DocumentChannelTest, ADeletedHiddenDocumentLeavesTheHiddenSetSilently)
{
    const auto canvas = server->addStoredDocument("canvas-1", "qv-brevia", "Canvas");
    receive(MessageDocumentRequestListAll());
    ASSERT_TRUE(handler->isHidden("canvas-1"));
    connection->clearSent();
    // The client was not shown this document, so its deletion is no news to it; only the id has to
    // leave the set.
    handler->documentDeleted("canvas-1");
    EXPECT_FALSE(handler->isHidden("canvas-1"));
    EXPECT_TRUE(connection->sent().empty());
}

} // namespace
