/*
 * Sends protocol messages through a byte bundle and checks the server actions the factory builds
 * from them. encode writes the messages with a MessageWriter, and decode reads the bytes back with
 * a MessageReader and hands them to readActions, so wire format and factory are tested together.
 * One test follows a good bundle, the other the two ways to fail: a message that has no action,
 * and bytes that end too early.
 */
#include "support/ThrownText.h"

#include "sync/ServerActionAttributeSimpleChange.h"
#include "sync/ServerActionTransactionEnd.h"
#include "sync/ServerNodeSyncActionFactory.h"

#include "brisko/BundleCore.h"
#include "protocol/MessageAttributeDelete.h"
#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageWriter.h"

#include <gtest/gtest.h>

using namespace Korrin;

namespace {

QByteArray encode(std::initializer_list<const MessageObject*> messages)
{
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, 0);
    for (const MessageObject* message : messages)
        message->write(writer);
    return bundle.bytes();
}

ServerNodeSyncActionFactory::ActionList decode(const QByteArray& bytes)
{
    Brisko::BundleCore bundle(bytes);
    MessageReader reader(bundle, nullptr, 0);
    return ServerNodeSyncActionFactory().readActions(reader, 2);
}

TEST(ServerNodeSyncActionFactory, DecodesEveryMessageOfABundleIntoItsActionInOrder)
{
    MessageAttributeSimpleChange change;
    change.wireId = 7;
    change.value = "abcd";
    const MessageTransactionBegin begin(42);
    const MessageTransactionEnd end(42, 1, {{"canvas-1", QStringLiteral("secret")}});
    // The begin message takes index 0, which is why the change is looked up at 1 and the end at 2.
    const auto actions = decode(encode({&begin, &change, &end}));
    ASSERT_EQ(actions.size(), 3u);
    const auto* decodedChange = dynamic_cast<ServerActionAttributeSimpleChange*>(actions[1].get());
    ASSERT_NE(decodedChange, nullptr);
    EXPECT_EQ(decodedChange->message().wireId, 7u);
    EXPECT_EQ(decodedChange->message().value, QByteArray("abcd"));
    const auto* decodedEnd = dynamic_cast<ServerActionTransactionEnd*>(actions[2].get());
    ASSERT_NE(decodedEnd, nullptr);
    EXPECT_EQ(decodedEnd->message().validate, 1);
    EXPECT_EQ(decodedEnd->message().passwords.value("canvas-1"), QStringLiteral("secret"));
}

TEST(ServerNodeSyncActionFactory, AMessageWithoutServerActionRejectsTheWholeBundle)
{
    MessageAttributeSimpleChange change;
    change.wireId = 7;
    MessageAttributeDelete removal;
    // A valid change stands before the delete, so the throw shows that one unsupported message
    // costs the caller the whole list and not just its own entry.
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { decode(encode({&change, &removal})); }),
              "ServerNodeSyncActionFactory::addActionsToList # Missing factory");
    // A truncated end fails while reading, before anything is performed.
    const MessageTransactionEnd shortEnd(5, 1);
    const QByteArray end = encode({&shortEnd});
    EXPECT_ANY_THROW(decode(end.left(end.size() - 4)));
}

} // namespace
