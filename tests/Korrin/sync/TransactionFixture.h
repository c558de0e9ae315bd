/*
 * Builds a transaction's surroundings by hand, without a login or handshake, so that a test can
 * drive the caller's link directly. A test begins a transaction on caller, queues actions from the
 * helpers through add, and ends it with endAction or checks it with validateCommit. Effects show
 * up in the attribute values and in log, where the second subscriber writes what it is told.
 */
#pragma once

#include "support/QtPrintTo.h"
#include "support/RecordingDocumentSubscriber.h"
#include "support/ValueBytes.h"
#include "support/server/StorelessServer.h"

#include "sync/ServerActionAttributeLock.h"
#include "sync/ServerActionAttributeSimpleChange.h"
#include "sync/ServerActionTransactionBegin.h"
#include "sync/ServerActionTransactionEnd.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerNodeSyncHandler.h"
#include "sync/ServerToClientConnection.h"
#include "sync/ServerTransaction.h"
#include "sync/SyncServices.h"

#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "tolvik/TransportManagerThreadToThread.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

// A server without storage, one client connection (7) with its link to a canvas document, and a second
// subscriber (9) of that document that records what the document tells it. The canvas has a root with the
// text attributes "title" and "body", known to the client under read ids 5 and 6.
class TransactionFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = TestSupport::StorelessServer::create(m_root.path());
        // A failure here leaves SetUp at once with the later members still null, which is why
        // TearDown tests document and client before using them.
        ASSERT_TRUE(server->start());
        serverEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("sync-server"));
        clientEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("sync-client"));
        // Each end has to be given the other as its peer, since setting one direction says nothing
        // about the other.
        serverEnd->setPeer(clientEnd);
        clientEnd->setPeer(serverEnd);
        Korrin::User user;
        user.id = 1000;
        user.fullName = QStringLiteral("Caller");
        client = Korrin::ServerToClientConnection::create(server->syncHost(), serverEnd, nullptr, 7, user,
                                                          std::make_shared<Korrin::SyncServices>());

        document = Korrin::ServerDocument::create(registry, nullptr);
        document->setId("doc-1");
        document->setDocumentType("qv-brevia");
        root = std::make_shared<Korrin::ServerNode>(document.get());
        root->name = "root";
        root->type = "canvas";
        root->guid = "guid-root";
        document->setRootNode(root);
        // text() attaches the attribute to root, so both calls have to come after root is created.
        title = text("title", QStringLiteral("old title"));
        body = text("body", QStringLiteral("old body"));
        // The subscriber joins after the root and its attributes are in place, so building them
        // isn't reported and log starts empty.
        document->addConnection(&other);
        other.alsoLogTo(&log, "other ");

        caller = Korrin::ServerDocumentConnection::create(*client->nodeSyncHandler(), *client, document, 1, false);
        // Nothing is sent to a client here, so the read ids are entered by hand. An action with
        // wire id 5 then resolves to title and one with 6 to body.
        caller->attributeIds().addItemByReadId(5, title->id(), title);
        caller->attributeIds().addItemByReadId(6, body->id(), body);
    }

    // Takes things down in order of dependence. The document was given a plain pointer to other,
    // so that goes first; caller was created from references to the client and its sync handler,
    // so it is released before the client is finished and dropped; the server goes last.
    void TearDown() override
    {
        if (document)
            document->removeConnection(&other);
        caller.reset();
        if (client)
            client->finish();
        client.reset();
        server.reset();
    }

    std::shared_ptr<Korrin::ServerAttributeSimple> text(const char* name, const QString& value)
    {
        auto attribute = Korrin::ServerAttributeSimple::createT<QString>(document.get(), name, value);
        root->addChildAttribute(attribute, false);
        return attribute;
    }

    static QByteArray textBytes(const QString& value) { return TestSupport::textBytes(value); }

    static QString valueOf(const std::shared_ptr<Korrin::ServerAttributeSimple>& attribute)
    {
        return attribute->value<QString>().value_or(QStringLiteral("<none>"));
    }

    // Actions as the node-sync channel hands them to the caller's link while a transaction is open.
    std::shared_ptr<Korrin::ServerNodeSyncAction> change(uint32_t readId, const QString& value)
    {
        auto action = std::make_shared<Korrin::ServerActionAttributeSimpleChange>();
        action->message().wireId = readId;
        action->message().value = textBytes(value);
        return action;
    }
    std::shared_ptr<Korrin::ServerNodeSyncAction> lock(uint32_t readId)
    {
        auto action = std::make_shared<Korrin::ServerActionAttributeLock>();
        action->message().wireId = readId;
        return action;
    }
    std::shared_ptr<Korrin::ServerNodeSyncAction> endAction(uint64_t id, bool commit)
    {
        auto action = std::make_shared<Korrin::ServerActionTransactionEnd>();
        action->message().transactionId = id;
        // With commit false the flag is 0 and the queued actions are applied without the
        // validation a commit goes through, so even an action that a commit refuses can take
        // effect.
        action->message().validate = commit ? 1 : 0;
        return action;
    }
    // Queues the action on the caller's own transaction, which the test must have begun. End
    // actions take this way too, and adding one is what finishes the transaction.
    void add(const std::shared_ptr<Korrin::ServerNodeSyncAction>& action)
    {
        action->performTransactionAdd(*caller, caller->transaction());
    }

    QTemporaryDir m_root;
    // Declared before document, which is created with it, so it is destroyed later.
    Brisko::TypeRegistry registry;
    std::shared_ptr<Korrin::KorrinServer> server;
    std::shared_ptr<Tolvik::TransportManagerThreadToThread> serverEnd;
    std::shared_ptr<Tolvik::TransportManagerThreadToThread> clientEnd;
    std::shared_ptr<Korrin::ServerToClientConnection> client;
    std::shared_ptr<Korrin::ServerDocument> document;
    std::shared_ptr<Korrin::ServerNode> root;
    std::shared_ptr<Korrin::ServerAttributeSimple> title;
    std::shared_ptr<Korrin::ServerAttributeSimple> body;
    // The subscriber writes here through a pointer, so log stands before other and outlives it.
    std::vector<QByteArray> log;
    TestSupport::RecordingDocumentSubscriber other{9};
    std::shared_ptr<Korrin::ServerDocumentConnection> caller;
};
