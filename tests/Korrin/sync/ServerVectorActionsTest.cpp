/*
 * Runs the vector attribute actions against the document of TransactionFixture and compares the
 * container's bytes, the lines the second subscriber logs and the error a commit validation
 * returns. The helpers build one action each, and a test then either performs it at once with
 * performDocumentSync or queues it with add in an open transaction. Replace and insert find the
 * vector only through attribute read id 8, so an introduce has to be performed before either can
 * reach it.
 */
#include "TransactionFixture.h"

#include "sync/ServerActionAttributeVectorChange.h"
#include "sync/ServerActionAttributeVectorElementActions.h"
#include "sync/ServerActionAttributeVectorIntroduceFull.h"

#include "documents/ServerAttributeVectorContainer.h"
#include "protocol/MessageTransactionResponse.h"

#include <initializer_list>

using Korrin::MessageTransactionResponse;
using Korrin::ServerAttributeVectorContainer;

namespace {

constexpr uint32_t kLongArray = 0x100000B; // 64-bit integers, 8 bytes per element

// The result is the bare elements in the machine's byte order, 8 bytes each, without a count:
// longs({4, 5}) is 16 bytes. The messages therefore carry the count in a field of its own.
QByteArray longs(std::initializer_list<int64_t> values)
{
    QByteArray bytes;
    for (int64_t v : values)
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    return bytes;
}

// The caller knows the root under read id 1; "points" gets read id 8 when introduced.
class VectorActions : public TransactionFixture
{
protected:
    void SetUp() override
    {
        // The base set-up has to run first because it creates caller and root. It registers
        // attribute read ids only, so the root is added here for introduce, which names its host
        // as node 1.
        TransactionFixture::SetUp();
        caller->nodeIds().addItemByReadId(1, root->guid, root->id(), root);
    }

    std::shared_ptr<Korrin::ServerNodeSyncAction> introduce(std::initializer_list<int64_t> values)
    {
        auto action = std::make_shared<Korrin::ServerActionAttributeVectorIntroduceFull>();
        action->message().nodeWireId = 1;
        action->message().wireId = 8;
        action->message().typeId = kLongArray;
        action->message().name = "points";
        action->message().elementCount = uint32_t(values.size());
        action->message().elements = longs(values);
        return action;
    }
    // Count and bytes are separate parameters so that a test can make them disagree: replace(2,
    // longs({7})) announces two elements, 16 bytes, but carries 8.
    std::shared_ptr<Korrin::ServerNodeSyncAction> replace(uint32_t count, const QByteArray& elements)
    {
        auto action = std::make_shared<Korrin::ServerActionAttributeVectorChange>();
        action->message().wireId = 8;
        action->message().elementCount = count;
        action->message().elements = elements;
        return action;
    }
    // The index is zero-based and the new element takes that place: insert(0, 9) turns 4, 5, 6
    // into 9, 4, 5, 6.
    std::shared_ptr<Korrin::ServerNodeSyncAction> insert(uint32_t index, int64_t value)
    {
        auto action = std::make_shared<Korrin::ServerActionAttributeVectorElementInsert>();
        action->message().wireId = 8;
        action->message().index = index;
        action->message().value = longs({value});
        return action;
    }
    // Looks the attribute up by name on each call, so it is null until an introduce has been
    // performed. The cast is unchecked and relies on "points" being a vector.
    std::shared_ptr<ServerAttributeVectorContainer> points() const
    {
        const auto attribute = root->childAttribute("points");
        return attribute ? std::static_pointer_cast<ServerAttributeVectorContainer>(attribute) : nullptr;
    }
};

TEST_F(VectorActions, OutsideATransactionTheyChangeTheContainerAndTellTheOtherSubscribers)
{
    introduce({1, 2})->performDocumentSync(*caller);
    ASSERT_NE(points(), nullptr);
    // The id table and the tree have to hold the same object, or the next two actions would change
    // something points() doesn't show.
    EXPECT_EQ(caller->attributeIds().findObjectByReadId(8), points());
    replace(3, longs({4, 5, 6}))->performDocumentSync(*caller);
    insert(0, 9)->performDocumentSync(*caller);
    // Bytes that are not whole elements never reach the container.
    replace(2, longs({7}))->performDocumentSync(*caller);
    EXPECT_EQ(points()->elements(), longs({9, 4, 5, 6}));
    // Four actions give three lines: the last replace is turned down and tells the subscriber
    // nothing.
    const std::vector<QByteArray> expected = {"other childAttributeAdded root.points",
                                              "other attributeVectorChanged root.points",
                                              "other attributeVectorElementInserted root.points 0"};
    EXPECT_EQ(log, expected);
}

TEST_F(VectorActions, ACommitChecksTheWholeVectorChangeAndRefusesElementActions)
{
    introduce({1, 2})->performDocumentSync(*caller);
    // Drops the line logged by the introduce, so the empty log expected below speaks for the
    // refused cases alone.
    log.clear();
    struct Case
    {
        const char* name;
        std::shared_ptr<Korrin::ServerNodeSyncAction> action;
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"element insert", insert(0, 3), MessageTransactionResponse::LogicError,
         "Korrin::ServerActionAttributeVectorElementInsert::validate not implemented"},
        {"broken elements", replace(2, longs({1})), MessageTransactionResponse::InvalidArgument,
         "Vector elements do not fit the attribute's type"},
        {"unknown attribute", [&] {
             auto action = replace(1, longs({1}));
             // replace() fills in read id 8, so the unknown id is written over it afterwards. The
             // static cast holds because replace() creates exactly this action type.
             static_cast<Korrin::ServerActionAttributeVectorChange&>(*action).message().wireId = 99;
             return action;
         }(),
         MessageTransactionResponse::LogicError, "Attribute not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        caller->transaction().begin(50);
        add(c.action);
        MessageTransactionResponse response;
        EXPECT_FALSE(caller->transaction().validateCommit(50, {}, response));
        EXPECT_EQ(response.errorCode, c.code);
        EXPECT_EQ(response.errorText, QString::fromUtf8(c.text));
        // Each case begins transaction 50 again, so the refused one is dropped first along with
        // its queued action.
        caller->transaction().reset();
    }
    EXPECT_EQ(points()->elements(), longs({1, 2}));
    EXPECT_TRUE(log.empty());

    // The same element insert ended without commit is applied.
    caller->transaction().begin(51);
    // Index 2 equals the size of the vector 1, 2, so this insert appends.
    add(insert(2, 3));
    add(endAction(51, false));
    EXPECT_EQ(points()->elements(), longs({1, 2, 3}));
}

TEST_F(VectorActions, DocumentsThatJudgeEachNodeRefuseVectorsAndViewOnlyLinksChangeNone)
{
    document->setDocumentType("client-state");
    caller->transaction().begin(60);
    add(introduce({1}));
    MessageTransactionResponse response;
    EXPECT_FALSE(caller->transaction().validateCommit(60, {}, response));
    EXPECT_EQ(response.errorText,
              QStringLiteral("Documents with per-node permission checking don't support vector attributes"));
    caller->transaction().reset();

    // Back to a type that accepts vectors, so that the view-only link is the one thing left to
    // stop the introduce.
    document->setDocumentType("qv-brevia");
    // The last argument makes the link view-only. It has its own id table, so the root must be
    // registered again for node 1 to resolve.
    auto viewer = Korrin::ServerDocumentConnection::create(*client->nodeSyncHandler(), *client, document, 2, true);
    viewer->nodeIds().addItemByReadId(1, root->guid, root->id(), root);
    introduce({1})->performDocumentSync(*viewer);
    EXPECT_EQ(points(), nullptr);
    EXPECT_TRUE(log.empty());
}

} // namespace
