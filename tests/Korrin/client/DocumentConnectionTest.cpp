#include "DocumentReplicaTestSupport.h"

#include "client/AssetContainer.h"
#include "client/Element.h"
#include "protocol/MessageDocumentBegin.h"
#include "protocol/MessageDocumentEnd.h"

#include "support/ThrownText.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ClientTest;

namespace {

// The document events a document connection raises, in order, with the text of each error message.
struct DocumentEvents : Ostrel::Node
{
    explicit DocumentEvents(Ostrel::Node& document)
    {
        for (const char* name : {"state-changed", "document-complete", "document-ready", "error-message"}) {
            document.eventAddListener(name, this, Ostrel::Node::SYNCHRONOUS, [this, name](const Ferrow::BinaryData& data) {
                std::string entry = name;
                if (entry == "error-message") {
                    Ferrow::BinaryData copy = data;
                    const std::string text = copy.readString().toStdString();
                    entry += ":" + text + ":" + std::to_string(copy.readInt32());
                }
                list.push_back(entry);
            });
        }
    }
    std::vector<std::string> list;
};

Korrin::Element* namedElement(const QByteArray& name)
{
    auto* element = new Korrin::Element();
    element->setName(name);
    return element;
}

TEST(DocumentReplicaNames, ClientTransientNodesEncodeTheConnectionId)
{
    EXPECT_EQ(Korrin::DocumentConnectionInternal::clientTransientNodeName(7), "client_transient_root_7");
    struct Case
    {
        const char* name;
        uint32_t id;
    };
    for (const Case& c : {Case{"client_transient_root_42", 42}, Case{"transient_root", 0},
                          Case{"client_transient_root_", 0}, Case{"client_transient_root_12abc", 12}}) {
        std::unique_ptr<Korrin::Element> element(namedElement(c.name));
        EXPECT_EQ(Korrin::DocumentConnection::peerConnectionId(element.get()), c.id) << c.name;
    }
    EXPECT_EQ(Korrin::DocumentConnection::peerConnectionId(nullptr), 0u);
}

using DocumentReplica = DocumentReplicaTest;

TEST_F(DocumentReplica, ASubscribedDocumentStartsConnectingWithOnlyItsTransientRoot)
{
    EXPECT_EQ(document->state(), Korrin::Connecting);
    EXPECT_EQ(document->documentRoot(), nullptr);
    ASSERT_NE(document->transientRoot(), nullptr);
    EXPECT_EQ(document->transientRoot()->name(), "transient_root");
    EXPECT_EQ(document->transientRoot()->documentConnection(), document);
    EXPECT_EQ(document->connection(), client.connection);
    EXPECT_EQ(core().documentHandler()->documentConnections(),
              std::vector<std::shared_ptr<Korrin::DocumentConnectionInternal>>{document->internal()});
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { document->setState(Korrin::Connected); }),
              "DocumentConnectionInternal::setState # Cannot be connected, without a valid document");
    EXPECT_EQ(document->state(), Korrin::Connecting);
}

TEST_F(DocumentReplica, ADocumentTypeWithoutFactoryIsRefused)
{
    auto other = std::make_shared<Korrin::DocumentInfo>();
    other->setDocumentType("sketch");
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>(
                  [&] { Korrin::DocumentConnection::create(client.connection->core(), other); }),
              "DocumentConnectionInternal::init # No factory for type \"sketch\"");
}

TEST_F(DocumentReplica, TheDocumentEndCompletesOnceAndHeldBackErrorsFollowTheConnectedState)
{
    DocumentEvents events(*document);
    replica().addErrorMessage(QStringLiteral("first"), Ferrow::Trace::Warning);
    replica().addErrorMessage(QStringLiteral("second"), Ferrow::Trace::Error);
    replica().setDocumentRoot(namedElement("root"));
    // Waiting for the whole document, the root alone does not make it ready.
    EXPECT_TRUE(events.list.empty());
    serverSends([&] { return document->isComplete(); }, Korrin::MessageDocumentEnd());
    EXPECT_EQ(document->state(), Korrin::Connected);
    EXPECT_EQ(events.list, (std::vector<std::string>{"document-complete", "state-changed", "error-message:first:2",
                                                      "error-message:second:3", "document-ready"}));
    events.list.clear();
    replica().addErrorMessage(QStringLiteral("later"), Ferrow::Trace::Info);
    replica().receiveDocumentEnd();
    EXPECT_EQ(events.list, (std::vector<std::string>{"error-message:later:1"}));
}

TEST_F(DocumentReplica, WithoutWaitingTheRootAloneMakesTheDocumentReady)
{
    DocumentEvents events(*document);
    replica().setWaitUntilDocumentIsComplete(false);
    replica().setDocumentRoot(namedElement("root"));
    EXPECT_EQ(document->state(), Korrin::Connected);
    EXPECT_EQ(events.list, (std::vector<std::string>{"state-changed", "document-ready"}));
    EXPECT_FALSE(document->isComplete());
}

TEST_F(DocumentReplica, ANewCopyKeepsTheRootAndTheTransientSubtreeAndDropsTheRest)
{
    Korrin::Element* root = namedElement("root");
    replica().setDocumentRoot(root);
    root->addAttribute(namedElement("child"));
    auto* mine = new Korrin::Element();
    document->setMyTransientNode(mine);
    replica().addDeletedNodeId("gone");
    serverSends([&] { return replica().contentState() == Korrin::DocumentConnectionInternal::ContentReceiving; },
                Korrin::MessageDocumentBegin());
    EXPECT_EQ(document->documentRoot(), root);
    EXPECT_EQ(root->attribute("child"), nullptr);
    EXPECT_EQ(document->myTransientNode(), mine);
    EXPECT_NE(replica().objectMap().nodes.findObjectByLocalId(document->transientRoot()->id()), nullptr);
    EXPECT_FALSE(replica().hasNodeBeenDeleted("gone"));
}

TEST_F(DocumentReplica, LookUpsFindOnlyWhatTheDocumentHolds)
{
    Korrin::Element* root = namedElement("root");
    replica().setDocumentRoot(root);
    Korrin::Element unmonitored;
    EXPECT_TRUE(document->elementGuid(unmonitored).isEmpty());
    EXPECT_EQ(document->findFirstElementByName("nothing"), nullptr);
    EXPECT_EQ(document->findElementByGuid("nothing"), nullptr);

    auto* mine = new Korrin::Element();
    document->setMyTransientNode(mine);
    EXPECT_EQ(mine->name(), "client_transient_root_17");
    EXPECT_EQ(document->peerTransientNode(17), mine);
    EXPECT_EQ(document->peerTransientNode(18), nullptr);
    EXPECT_TRUE(document->isInternalRootNode(mine));
    EXPECT_FALSE(document->isInternalRootNode(&unmonitored));

    // Only an asset node answers for its hash; a plain element under that name does not.
    auto* assets = new Korrin::AssetContainer();
    document->transientRoot()->addAttribute("assets", assets);
    EXPECT_EQ(replica().assets(), assets);
    assets->addAttribute(namedElement(QByteArray("\x01\xab").toHex()));
    EXPECT_EQ(document->assetNode(QByteArray("\x01\xab")), nullptr);
}

TEST_F(DocumentReplica, DeletingTheRootFromOutsideIsReported)
{
    TestSupport::TraceCapture trace;
    Korrin::Element* root = namedElement("root");
    replica().setDocumentRoot(root);
    // Replacing it through the replica is allowed.
    replica().setDocumentRoot(namedElement("second root"));
    EXPECT_EQ(trace.count("Must not delete the root node"), 0);
    delete document->documentRoot();
    EXPECT_EQ(trace.count("Must not delete the root node"), 1);
    // The replica forgets the deleted root rather than deleting it a second time.
    EXPECT_EQ(document->documentRoot(), nullptr);
}

TEST_F(DocumentReplica, DroppingTheDocumentLeavesTheConnectionOpen)
{
    std::weak_ptr<Korrin::DocumentConnectionInternal> weak = document->internal();
    document.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(core().documentHandler()->documentConnections().empty());
    EXPECT_EQ(core().nodeSyncHandler()->documentConnection(wireId), nullptr);
    EXPECT_EQ(client.connection->state(), Korrin::Connected);
}

} // namespace
