/*
 * Checks how setting an asset on an attribute travels to the server and how its future completes.
 * The fixture's setAsset hands the replica a promise and returns the future; the replica
 * introduces the node and attribute if needed, then sends an asset set or asset duplicate message
 * with a sequence number. An answer finds its setting by that number, so the tests first compare
 * the bytes sent and then let the server answer. Remaining cases cover old protocols, refusals,
 * settings that fail before anything is awaited, and closing with a setting still pending.
 */
#include "AttributeReplicaTestSupport.h"

#include "protocol/MessageAssetDuplicate.h"
#include "protocol/MessageAssetSet.h"
#include "protocol/MessageAssetSetResponse.h"

#include "support/FutureText.h"
#include "support/GoldenBytes.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace ClientTest;

namespace {

// Builds the expected message. The attribute id must be the one the client gave out in its
// introduction, 3 for "value" in these tests, and sequence numbers start at 1.
Korrin::MessageAssetSet assetSet(uint32_t sequence, uint32_t attribute, const QString& name, const QByteArray& hash,
                                 uint64_t size)
{
    Korrin::MessageAssetSet message;
    message.sequenceNumber = sequence;
    message.attributeReadId = attribute;
    message.originalFilename = name;
    message.privateHash = hash;
    message.size = size;
    return message;
}

Korrin::MessageAssetDuplicate assetDuplicate(uint32_t sequence, uint32_t attribute, const QByteArray& publicHash)
{
    Korrin::MessageAssetDuplicate message;
    message.sequenceNumber = sequence;
    message.attributeReadId = attribute;
    message.publicHash = publicHash;
    return message;
}

Korrin::MessageAssetSetResponse assetSetResponse(uint32_t sequence, uint32_t status)
{
    Korrin::MessageAssetSetResponse message;
    message.sequenceNumber = sequence;
    message.status = status;
    return message;
}

class AssetSetting : public AttributeReplicaTest
{
protected:
    // The future is taken before the promise is handed over, because the replica may fail the
    // promise before its setAsset returns. A null item is passed on as it is and stands for
    // setting no asset.
    Futures::Future<Futures::Unit> setAsset(Ostrel::Attribute& attribute, std::shared_ptr<Korrin::AssetStorage::Item> item)
    {
        auto promise = std::make_shared<Futures::Promise<Futures::Unit>>();
        Futures::Future<Futures::Unit> future = promise->getFuture();
        replica().setAsset(attribute, std::move(item), promise);
        return future;
    }

    // The messages the first asset setting on v's "value" sends: v, then the attribute by id.
    static std::vector<QByteArray> introductions()
    {
        std::vector<QByteArray> expected = nodeIntroductions();
        // The id-only form binds id 3 to the name without sending a value. The asset messages that
        // follow name the attribute by that id alone, so this bundle has to come before them.
        expected.push_back(bundleOf(attributeIntroduceOnlyId(2, 3, "value")));
        return expected;
    }
};

struct ItemCase
{
    const char* name;
    // Item and expected bytes are built by functions, so they are made when the test body runs and
    // not while the test cases are being registered.
    std::function<std::shared_ptr<Korrin::AssetStorage::Item>()> item;
    std::function<QByteArray()> expected;
};

class AssetSetMessages : public AssetSetting, public testing::WithParamInterface<ItemCase>
{
};

// The private hash decides. With "private-1" present a set goes out, while an item that has just
// "public-1" goes out as a duplicate carrying neither name nor size. No item at all is still a
// set, with null name, empty hash and size 0.
TEST_P(AssetSetMessages, TheItemDecidesBetweenSettingAndDuplicating)
{
    // Version 3.1.0 reads as 3 * 10000 + 1 * 100 + 0 = 30100. Below that the publicOnly case would
    // expect a set, so the test stops here if the fixture negotiates less.
    ASSERT_GE(replica().protocolVersion(), 30100u);
    Futures::Future<Futures::Unit> future = setAsset(node->value, GetParam().item());
    std::vector<QByteArray> expected = introductions();
    expected.push_back(GetParam().expected());
    expectSent(expected);
    // Sending alone completes nothing; the future waits for the answer with sequence number 1.
    EXPECT_FALSE(future.isReady());
    serverSends([&] { return future.isReady(); }, assetSetResponse(1, Korrin::MessageAssetSetResponse::NothingToUpload));
    EXPECT_TRUE(future.hasValue());
}

INSTANTIATE_TEST_SUITE_P(
    Items, AssetSetMessages,
    testing::Values(
        ItemCase{"stored",
                 [] { return std::make_shared<Korrin::AssetStorage::Item>("private-1", "public-1", 1234, "photo.jpg"); },
                 [] { return bundleOf(assetSet(1, 3, "photo.jpg", "private-1", 1234)); }},
        ItemCase{"publicOnly",
                 [] { return std::make_shared<Korrin::AssetStorage::Item>("", "public-1", 1234, "photo.jpg"); },
                 [] { return bundleOf(assetDuplicate(1, 3, "public-1")); }},
        ItemCase{"none", [] { return nullptr; }, [] { return bundleOf(assetSet(1, 3, QString(), QByteArray(), 0)); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A server on a protocol before 3.1.0 has no asset duplicate: an item known only by its public hash is set
// with an empty private hash instead.
class AssetSettingOnOldProtocol : public AssetSetting
{
protected:
    const char* protocol() const override { return "3.0.0"; }
};

TEST_F(AssetSettingOnOldProtocol, APublicOnlyItemIsSetWithAnEmptyPrivateHash)
{
    // 3.0.0 gives 30000, which is below the 30100 that the duplicate message needs.
    ASSERT_EQ(replica().protocolVersion(), 30000u);
    Futures::Future<Futures::Unit> future =
        setAsset(node->value, std::make_shared<Korrin::AssetStorage::Item>("", "public-1", 1234, "photo.jpg"));
    std::vector<QByteArray> expected = introductions();
    // Name and size still travel, but the public hash does not: the set message has no field
    // filled from it.
    expected.push_back(bundleOf(assetSet(1, 3, "photo.jpg", QByteArray(), 1234)));
    expectSent(expected);
    serverSends([&] { return future.isReady(); }, assetSetResponse(1, Korrin::MessageAssetSetResponse::NothingToUpload));
    EXPECT_TRUE(future.hasValue());
}

// Setting the same item twice on the same attribute is not merged: each call gets its own sequence
// number, 1 and 2, and its own answer. The answers arrive in reverse order, which shows that
// matching goes by number and not by age.
TEST_F(AssetSetting, TheAnswersCompleteTheirOwnSettingsAndRefusalsFailThem)
{
    auto item = std::make_shared<Korrin::AssetStorage::Item>("private-1", "public-1", 10, "a.png");
    Futures::Future<Futures::Unit> first = setAsset(node->value, item);
    Futures::Future<Futures::Unit> second = setAsset(node->value, item);
    std::vector<QByteArray> expected = introductions();
    expected.push_back(bundleOf(assetSet(1, 3, "a.png", "private-1", 10)));
    // Known now: no second introduction.
    expected.push_back(bundleOf(assetSet(2, 3, "a.png", "private-1", 10)));
    expectSent(expected);

    TestSupport::TraceCapture trace;
    // Number 7 was never given out. Its log line is checked further down, after the answer to 1
    // has been handled, because the wait here ends as soon as the second setting is ready.
    serverSends([&] { return second.isReady(); }, assetSetResponse(2, Korrin::MessageAssetSetResponse::Refused),
                assetSetResponse(7, Korrin::MessageAssetSetResponse::NothingToUpload));
    EXPECT_FALSE(first.isReady());
    ASSERT_TRUE(second.hasException());
    EXPECT_EQ(TestSupport::failureText(second), "");
    // UploadFromOffset completes the setting with a value just as NothingToUpload does; of the
    // statuses used here, Refused is the one that fails it.
    serverSends([&] { return first.isReady(); }, assetSetResponse(1, Korrin::MessageAssetSetResponse::UploadFromOffset));
    EXPECT_TRUE(first.hasValue());
    EXPECT_EQ(trace.count("Unexpected MessageAssetSetResponse with seq #7 (next: #3)"), 1) << trace.text().toStdString();
    // A second answer to a finished setting finds nothing.
    serverSends([&] { return trace.count("Unexpected MessageAssetSetResponse with seq #1") == 1; },
                assetSetResponse(1, Korrin::MessageAssetSetResponse::NothingToUpload));
}

TEST_F(AssetSetting, AnUnwatchedAttributeOrAClosedGateFailsAtOnce)
{
    TestSupport::TraceCapture trace;
    // Built without a parent and never added to a node, so the replica has no monitor for it. The
    // setting fails inside the call, and the future is ready without any event processing.
    Ostrel::AttributeT<int> loose(nullptr, "loose");
    Futures::Future<Futures::Unit> unwatched = setAsset(loose, nullptr);
    ASSERT_TRUE(unwatched.isReady());
    EXPECT_EQ(TestSupport::failureText(unwatched), "Failed to set asset to loose");
    EXPECT_EQ(trace.count("DocumentConnectionInternal::setAsset # Failed to find attribute monitor"), 1);

    // Outside the Connected state the attribute cannot be introduced, and without an introduction
    // there is no id to send. The state is put back right after the call, so just this one setting
    // meets the closed gate.
    replica().setState(Korrin::Handshake);
    Futures::Future<Futures::Unit> closed = setAsset(node->value, nullptr);
    replica().setState(Korrin::Connected);
    ASSERT_TRUE(closed.isReady());
    EXPECT_EQ(TestSupport::failureText(closed), "Failed to set asset to value");
    EXPECT_EQ(trace.count("Failed to introduce attribute"), 1);
}

TEST_F(AssetSetting, APendingSettingFailsDisconnectedWhenTheReplicaCloses)
{
    Futures::Future<Futures::Unit> future = setAsset(node->value, nullptr);
    // Four bundles are two node introductions, the attribute's introduction and the asset set, so
    // the setting is already out when the replica closes.
    sentSince(4);
    replica().close();
    ASSERT_TRUE(future.isReady());
    EXPECT_EQ(TestSupport::failureText(future), "Disconnected");
}

} // namespace
