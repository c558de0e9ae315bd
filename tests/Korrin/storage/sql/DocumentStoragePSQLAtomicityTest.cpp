// Store operations that write many rows are stored whole or not at all: a subtree deletion or addition
// that the database refuses midway leaves no part of it applied.
#include "StoreFixture.h"

#include "support/TraceCapture.h"

#include <gtest/gtest.h>

using namespace Korrin;

namespace {

constexpr int kChildren = 300;

class DocumentStoragePSQLAtomicity : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        document = newDocument("doc-t");
        root = node(document, "r");
        document->setRootNode(root);
        document->setStored(true);
        document->addToStorage(store);
        parent = node(document, "p");
        for (int i = 0; i < kChildren; ++i)
            parent->addChildNode(node(document, "c" + QByteArray::number(i), "test_child_node"), false);
        ASSERT_EQ(store->flushWrites().get(), 0);
    }

    int rows() { return column(QStringLiteral("SELECT count(*) FROM nodes")).value(0).toInt(); }

    // The database refuses the operation ("DELETE" or "INSERT") on one child row in the middle of the subtree.
    void refuseMidway(const QString& operation)
    {
        const QString row = operation == QLatin1String("DELETE") ? QStringLiteral("OLD") : QStringLiteral("NEW");
        ASSERT_TRUE(exec(QStringLiteral("CREATE FUNCTION refuse_midway() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION "
                                        "'refused midway'; END $$ LANGUAGE plpgsql")));
        ASSERT_TRUE(exec(QStringLiteral("CREATE TRIGGER refuse_midway BEFORE %1 ON test_child_nodes FOR EACH ROW "
                                        "WHEN (%2.id = 'c150') EXECUTE FUNCTION refuse_midway()")
                             .arg(operation, row)));
    }

    void allowAgain() { ASSERT_TRUE(exec(QStringLiteral("DROP TRIGGER refuse_midway ON test_child_nodes"))); }

    std::shared_ptr<ServerDocument> document;
    std::shared_ptr<ServerNode> root;
    std::shared_ptr<ServerNode> parent;
};

TEST_F(DocumentStoragePSQLAtomicity, ASubtreeDeletionRefusedMidwayDeletesNothing)
{
    root->addChildNode(parent, true);
    ASSERT_EQ(store->flushWrites().get(), 0);
    ASSERT_EQ(rows(), kChildren + 2);

    refuseMidway(QStringLiteral("DELETE"));
    TestSupport::TraceCapture trace;
    store->deleteNode(parent);
    EXPECT_EQ(store->flushWrites().get(), 1);
    EXPECT_NE(trace.text().indexOf("refused midway"), -1) << trace.text().constData();
    EXPECT_EQ(rows(), kChildren + 2);

    allowAgain();
    store->deleteNode(parent);
    EXPECT_EQ(store->flushWrites().get(), 0);
    EXPECT_EQ(column(QStringLiteral("SELECT id FROM nodes")), QStringList{QStringLiteral("r")});
}

TEST_F(DocumentStoragePSQLAtomicity, ASubtreeAdditionRefusedMidwayStoresNothingOfItAndKeepsTheWritesAround)
{
    refuseMidway(QStringLiteral("INSERT"));
    auto before = node(document, "before");
    auto after = node(document, "after");
    // Three operations queued together: the refused one between two that are stored.
    root->addChildNode(before, true);
    root->addChildNode(parent, true);
    root->addChildNode(after, true);
    EXPECT_EQ(store->flushWrites().get(), kChildren + 1);
    EXPECT_EQ(column(QStringLiteral("SELECT id FROM nodes ORDER BY id")),
              (QStringList{QStringLiteral("after"), QStringLiteral("before"), QStringLiteral("r")}));

    allowAgain();
    store->addNodeToStorage(parent, root);
    EXPECT_EQ(store->flushWrites().get(), 0);
    EXPECT_EQ(rows(), kChildren + 4);
}

TEST_F(DocumentStoragePSQLAtomicity, OperationsOfOneWriteGroupAreStoredTogetherOrNotAtAll)
{
    refuseMidway(QStringLiteral("INSERT"));
    auto before = node(document, "before");
    auto after = node(document, "after");
    // The three operations of one committed client transaction: the refused one takes the others with it.
    store->beginWriteGroup();
    root->addChildNode(before, true);
    store->beginWriteGroup();
    root->addChildNode(parent, true);
    store->endWriteGroup();
    root->addChildNode(after, true);
    store->endWriteGroup();
    EXPECT_EQ(store->flushWrites().get(), kChildren + 3);
    EXPECT_EQ(column(QStringLiteral("SELECT id FROM nodes")), QStringList{QStringLiteral("r")});

    // A task queued while a group is open (here a metadata write) first sends the writes before it.
    allowAgain();
    store->beginWriteGroup();
    store->addNodeToStorage(before, root);
    store->updateDocumentMetadata(*document);
    store->addNodeToStorage(after, root);
    store->endWriteGroup();
    EXPECT_EQ(store->flushWrites().get(), 0);
    EXPECT_EQ(column(QStringLiteral("SELECT id FROM nodes ORDER BY id")),
              (QStringList{QStringLiteral("after"), QStringLiteral("before"), QStringLiteral("r")}));
}

} // namespace
