/*
 * Checks how a node finds the document connection of its tree through an info node attached to the
 * root. The fixture builds a chain four nodes deep, and the look-ups start at different depths and
 * climb to the top. The other cases cover trees where the search must come back empty and a
 * connection that ends before its tree does.
 */
#include "DocumentReplicaTestSupport.h"

#include "client/ClientRootInfoNode.h"
#include "client/Element.h"

#include <gtest/gtest.h>

using namespace ClientTest;

namespace {

class ClientRootInfoNodeTest : public DocumentReplicaTest
{
protected:
    // root -> a -> b -> c, the root carrying the info node of the test's document.
    void SetUp() override
    {
        DocumentReplicaTest::SetUp();
        // Passing the host to the constructor already attaches the node; no addAttribute call
        // follows.
        rootInfo = new Korrin::ClientRootInfoNode(&root, document);
        a = child(root, "a");
        b = child(*a, "b");
        c = child(*b, "c");
    }

    static Korrin::Element* child(Ostrel::Node& host, const QByteArray& name)
    {
        auto* element = new Korrin::Element();
        element->setName(name);
        host.addAttribute(element);
        return element;
    }

    Korrin::Element root;
    Korrin::ClientRootInfoNode* rootInfo = nullptr;
    Korrin::Element* a = nullptr;
    Korrin::Element* b = nullptr;
    Korrin::Element* c = nullptr;
};

TEST_F(ClientRootInfoNodeTest, EveryNodeOfTheTreeFindsTheRootsConnection)
{
    EXPECT_FALSE(rootInfo->isSerializable());
    EXPECT_EQ(rootInfo->host(), &root);
    // The root itself and nodes one and three levels down are tried, so both the start and a
    // longer climb are covered. The casts give the list a single element type.
    for (const Ostrel::Node* node : {static_cast<const Ostrel::Node*>(&root), static_cast<const Ostrel::Node*>(a),
                                     static_cast<const Ostrel::Node*>(c)}) {
        EXPECT_EQ(Korrin::ClientRootInfoNode::find(*node), rootInfo);
        EXPECT_EQ(Korrin::ClientRootInfoNode::findDocumentConnection(*node), document);
    }
    EXPECT_EQ(c->documentConnection(), document);
}

TEST_F(ClientRootInfoNodeTest, TreesWithoutTheInfoNodeFindNothing)
{
    // A detached subtree stops at its own top.
    b->removeHost();
    // Once removed from its host, b belongs to no tree, so the test takes ownership; c stays below
    // it.
    std::unique_ptr<Korrin::Element> detached(b);
    EXPECT_FALSE(Korrin::ClientRootInfoNode::find(*c));
    EXPECT_FALSE(Korrin::ClientRootInfoNode::findDocumentConnection(*c));

    // A node of that name but another class is not the info node.
    Korrin::Element other;
    // Only the class differs from a real info node, so a search that compared names alone would
    // wrongly accept it.
    auto* impostor = new Korrin::Element();
    impostor->setName(Korrin::ClientRootInfoNode::kName);
    other.addAttribute(impostor);
    auto* below = child(other, "below");
    EXPECT_FALSE(Korrin::ClientRootInfoNode::find(*below));

    // An info node made without a host is attached nowhere.
    const std::unique_ptr<Korrin::ClientRootInfoNode> loose(new Korrin::ClientRootInfoNode(nullptr, document));
    EXPECT_FALSE(loose->host());
    EXPECT_EQ(loose->documentConnection(), document);
    Korrin::Element lonely;
    EXPECT_FALSE(Korrin::ClientRootInfoNode::find(lonely));
}

TEST_F(ClientRootInfoNodeTest, TheConnectionIsHeldWeakly)
{
    auto other = std::make_shared<Korrin::DocumentInfo>();
    other->setDocumentType("canvas");
    other->setDocumentId("doc-2");
    auto shortLived = Korrin::DocumentConnection::create(client.connection->core(), other);
    Korrin::Element top;
    auto* held = new Korrin::ClientRootInfoNode(top, shortLived);
    EXPECT_EQ(held->documentConnection(), shortLived);
    // This drops the test's only strong reference. The info node must not keep the connection
    // alive, yet the node itself remains in the tree and is still found.
    shortLived.reset();
    EXPECT_FALSE(held->documentConnection());
    EXPECT_FALSE(Korrin::ClientRootInfoNode::findDocumentConnection(top));
    EXPECT_EQ(Korrin::ClientRootInfoNode::find(top), held);
}

} // namespace
