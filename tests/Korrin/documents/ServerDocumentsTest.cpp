/*
 * Checks the registry that holds the server's documents: adding, finding and deleting them,
 * listing them for handlers, and the action map that init creates. A registered Handler and two
 * event listeners write into one log, so the order of handler calls and events can be compared,
 * while calls to the storage and the host are recorded separately. The registry reaches the
 * storage through the host. Whether an added document is distributed or written depends on its
 * stored flag, its type and the second argument of addDocument.
 */
#include "DocumentFixture.h"
#include "config/Settings.h"
#include "core/DocumentState.h"

#include "documents/DocumentInfoReceiver.h"
#include "documents/ServerDocumentHost.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerDocuments.h"

#include "support/StubDocumentHost.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <QDir>

#include <vector>

namespace {

using Korrin::ServerDocument;
using Korrin::ServerDocuments;

class Handler : public Korrin::DocumentInfoReceiver
{
public:
    explicit Handler(std::vector<QByteArray>& log) : m_log(log) {}
    void sendDocumentList() override { m_log.push_back("sendDocumentList"); }
    void distributeDocumentInfo(const std::shared_ptr<ServerDocument>& d) override
    {
        // The state goes into the line as a number, which is how a test sees that a deleted
        // document was distributed as archived, 2, and a newly added one as 0.
        m_log.push_back("distributeDocumentInfo " + d->id() + ' ' + QByteArray::number(int(d->documentState())));
    }
    void distributeDocumentInfoUpdate(const ServerDocument& d) override { m_log.push_back("update " + d.id()); }

private:
    std::vector<QByteArray>& m_log;
};

class ServerDocumentsTest : public DocumentFixture
{
protected:
    ServerDocumentsTest()
    {
        host = std::make_shared<TestSupport::StubDocumentHost>();
        host->setStorage(storage);
        registryOfDocuments = std::make_unique<ServerDocuments>(host);
        // The search path has to be known before the types are loaded, as "quadrelle:server" is
        // resolved through it.
        QDir::addSearchPath(QStringLiteral("quadrelle"), QStringLiteral(BREVIA_DATA_DIR "/BreviaAssets"));
        registryOfDocuments->loadDocumentTypes(QStringLiteral("quadrelle:server"));
        handler = std::make_shared<Handler>(log);
        registryOfDocuments->addHandler(handler);
        registryOfDocuments->documentAdded.addListener(Ostrel::EventFlags(), nullptr, [this](std::shared_ptr<ServerDocument> d) {
            log.push_back("documentAdded " + d->id());
        });
        registryOfDocuments->documentDeleted.addListener(Ostrel::EventFlags(), nullptr, [this](QByteArray id, QByteArray type) {
            log.push_back("documentDeleted " + id + ' ' + type);
        });
    }

    // Creates the document without registering it. The stored flag decides whether addDocument
    // distributes it to the handlers.
    std::shared_ptr<ServerDocument> canvas(const char* id, bool stored = true)
    {
        auto d = ServerDocument::create(registry, host);
        d->setId(id);
        d->setDocumentType("qv-brevia");
        d->setStored(stored);
        return d;
    }

    std::shared_ptr<TestSupport::StubDocumentHost> host;
    std::unique_ptr<ServerDocuments> registryOfDocuments;
    std::vector<QByteArray> log;
    // The registry does not keep a handler alive, so the fixture owns this one.
    std::shared_ptr<Handler> handler;
};

TEST_F(ServerDocumentsTest, AddingRegistersOnceSetsTheNodeTypesAndAnnouncesStoredDocuments)
{
    const auto a = canvas("a");
    EXPECT_TRUE(registryOfDocuments->addDocument(a, false));
    EXPECT_NE(a->nodeTypes(), nullptr);
    EXPECT_EQ(a->nodeTypes()->documentTypeName(), "qv-brevia");
    TestSupport::TraceCapture capture;
    // A second object with the id a is refused, and nothing is stored or announced for it although
    // storing was asked for.
    EXPECT_FALSE(registryOfDocuments->addDocument(canvas("a"), true));
    EXPECT_EQ(capture.count("ServerDocuments::addDocument # Already present a"), 1);
    // This document is not marked as stored, so the documentAdded event fires but the handler is
    // not sent its info.
    EXPECT_TRUE(registryOfDocuments->addDocument(canvas("b", false), false));
    EXPECT_EQ(log, (std::vector<QByteArray>{"distributeDocumentInfo a 0", "documentAdded a", "documentAdded b"}));
    EXPECT_TRUE(storage->calls().empty());
    EXPECT_EQ(registryOfDocuments->findDocumentById("a"), a);
}

TEST_F(ServerDocumentsTest, StoringAddsTheDocumentToStorageUnlessItsTypeIsUnknown)
{
    EXPECT_TRUE(registryOfDocuments->addDocument(canvas("a"), true));
    EXPECT_EQ(storage->calls("addDocumentToStorage"), std::vector<QByteArray>{"addDocumentToStorage a"});
    auto odd = canvas("odd");
    odd->setDocumentType("no-such-type");
    TestSupport::TraceCapture capture;
    // The unknown type does not stop the registration, which returns true. It stops the storing,
    // since the list below still holds a alone.
    EXPECT_TRUE(registryOfDocuments->addDocument(odd, true));
    EXPECT_EQ(capture.count("ServerDocuments::addDocument # Document node types not defined"), 1);
    EXPECT_EQ(storage->calls("addDocumentToStorage"), std::vector<QByteArray>{"addDocumentToStorage a"});
}

TEST_F(ServerDocumentsTest, ListRequestsDuringTheListingAreAnsweredWhenItEnds)
{
    registryOfDocuments->setDbListingInProgress(true);
    // The two requests are kept as two and both answered when the listing ends; the third comes
    // afterwards and is answered at once, which makes three lines.
    registryOfDocuments->sendDocumentList(handler);
    registryOfDocuments->sendDocumentList(handler);
    EXPECT_TRUE(registryOfDocuments->addDocument(canvas("a"), false));
    EXPECT_EQ(log, std::vector<QByteArray>{"documentAdded a"}) << "nothing is distributed while listing";
    registryOfDocuments->setDbListingInProgress(false);
    registryOfDocuments->sendDocumentList(handler);
    EXPECT_EQ(log, (std::vector<QByteArray>{"documentAdded a", "sendDocumentList", "sendDocumentList", "sendDocumentList"}));
}

TEST_F(ServerDocumentsTest, DeletingArchivesAnnouncesUnregistersAndDeletesFromStorage)
{
    const auto a = canvas("a");
    a->setStorage(storage);
    registryOfDocuments->addDocument(a, false);
    log.clear();
    // The document is archived first, with state 2 written and distributed, and deleted after
    // that, so the handlers hear of it as archived before the deletion is announced.
    registryOfDocuments->deleteDocument(a);
    EXPECT_EQ(log, (std::vector<QByteArray>{"distributeDocumentInfo a 2", "documentDeleted a qv-brevia"}));
    EXPECT_EQ(registryOfDocuments->findDocumentById("a"), nullptr);
    EXPECT_EQ(storage->calls(), (std::vector<QByteArray>{"updateDocumentState a 2", "deleteDocument a"}));
    EXPECT_EQ(host->calls(), (std::vector<QByteArray>{"documentStateUpdated a", "documentDeleted a"}));
}

TEST_F(ServerDocumentsTest, NamesAreFoundWithoutCaseAndNotWhenArchived)
{
    auto a = canvas("a");
    a->setName(QStringLiteral("Plans"));
    registryOfDocuments->addDocument(a, false);
    EXPECT_EQ(registryOfDocuments->findDocumentByName(QStringLiteral("PLANS")), a);
    // Archiving hides the document from the search by name; it stays registered and is still found
    // by its id.
    a->setDocumentState(Korrin::Archived);
    EXPECT_EQ(registryOfDocuments->findDocumentByName(QStringLiteral("plans")), nullptr);
    EXPECT_EQ(registryOfDocuments->findDocumentById("a"), a);
}

TEST_F(ServerDocumentsTest, DeadHandlersAreDroppedInPassing)
{
    std::vector<QByteArray> otherLog;
    auto other = std::make_shared<Handler>(otherLog);
    registryOfDocuments->addHandler(other);
    // The handler is gone by the time a is distributed. The registry has to pass over the expired
    // entry and still reach the live handler.
    other.reset();
    registryOfDocuments->addDocument(canvas("a"), false);
    EXPECT_EQ(log, (std::vector<QByteArray>{"distributeDocumentInfo a 0", "documentAdded a"}));
    EXPECT_TRUE(otherLog.empty());
}

TEST_F(ServerDocumentsTest, InitCreatesTheActionMapOnceAndItsActionsFollowDeletedDocuments)
{
    registryOfDocuments->init();
    ASSERT_EQ(registryOfDocuments->documents().size(), 1u);
    const std::shared_ptr<ServerDocument> map = registryOfDocuments->documents().front();
    EXPECT_EQ(map->documentType(), "vantor-action");
    EXPECT_EQ(map->name(), QStringLiteral("Vantor Actions"));
    EXPECT_TRUE(map->isStored());
    EXPECT_EQ(map->rootNode()->type, "vantor_action_map");
    EXPECT_EQ(storage->calls("addDocumentToStorage").size(), 1u);
    EXPECT_TRUE(log.empty()) << "the action map is not announced";

    auto action = [&](const char* name, const char* target) {
        auto n = std::make_shared<Korrin::ServerNode>(map.get());
        n->name = name;
        n->type = "vantor_action";
        map->rootNode()->addChildNode(n, false);
        // With a null target the attribute is left out. That is the case of four, which points to
        // no document and has to survive the deletion.
        if (target)
            n->setAttributeValue<QString>("target", QString::fromUtf8(target));
    };
    action("one", "a");
    action("two", "a");
    action("three", "b");
    action("four", nullptr);
    const auto a = canvas("a");
    registryOfDocuments->addDocument(a, false);
    storage->clear();
    registryOfDocuments->deleteDocument(a);
    std::vector<QByteArray> left;
    for (const auto& [name, child] : map->rootNode()->children())
        left.push_back(name);
    // The actions one and two pointed to a and are gone. The entry four comes before three though
    // it was added later, as the children are walked by name.
    EXPECT_EQ(left, (std::vector<QByteArray>{"four", "three"}));
    EXPECT_EQ(storage->calls("deleteNode"), (std::vector<QByteArray>{"deleteNode one", "deleteNode two"}));

    registryOfDocuments->init();
    EXPECT_EQ(registryOfDocuments->documents().size(), 1u) << "an existing action map is reused";
}

} // namespace
