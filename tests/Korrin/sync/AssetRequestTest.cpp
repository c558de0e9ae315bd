/*
 * Sends asset downloads, sets and duplicates to a sync server that has no asset storage and checks
 * how each is turned down. Downloads travel as encoded messages from the client, while set and
 * duplicate requests are handed straight to the server's document link, with only their answers
 * read at the client. The tests first wait for the end of the initial document transfer, so that
 * its messages are not mistaken for answers.
 */
#include "SyncServerFixture.h"

#include "support/ValueBytes.h"

#include "protocol/MessageAssetDownload.h"
#include "protocol/MessageAssetDuplicate.h"
#include "protocol/MessageAssetSet.h"
#include "protocol/MessageAssetSetResponse.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageWriter.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"

using namespace Korrin;
using TestSupport::waitFor;

namespace {

// The one hash a document shows; the tests use other fill bytes for hashes that no document refers
// to.
const QByteArray kHash = QByteArray(32, '\x5a');

using TestSupport::textBytes;

class AssetRequestTest : public SyncServerFixture
{
protected:
    std::shared_ptr<ServerDocument> documentShowing(const QByteArray& hash)
    {
        // The attribute holds the hash as hex text, so the 32 bytes become 64 characters,
        // "5a5a...". It is also kept in the member, letting a test register it under a read id and
        // compare its value later.
        auto document = makeDocument("doc-asset");
        auto image = node(*document, "image");
        asset = std::make_shared<ServerAttributeSimple>(document.get(), "text", textBytes(QString::fromLatin1(hash.toHex())),
                                                        Brisko::ValueTypeId::Asset);
        image->addChildAttribute(asset, false);
        document->rootNode()->addChildNode(image, false);
        return document;
    }

    // Only encodes the request, so that several can be joined and sent in one go.
    QByteArray download(uint32_t requestId, const QByteArray& hash, ProtocolVersion version = kProtocol_3_2_0)
    {
        Brisko::BundleCore bundle;
        MessageWriter writer(bundle, nullptr, version);
        MessageAssetDownload message;
        message.requestId = requestId;
        message.hash = hash;
        message.write(writer);
        return bundle.bytes();
    }

    std::shared_ptr<ServerAttributeSimple> asset;
};

// Without a visible node that shows the asset, and with no storage to ask, the download is refused;
// an asset shown by an open document passes the check and then fails only on the missing store item.
TEST_F(AssetRequestTest, DownloadIsCheckedAgainstTheOpenDocumentsFirst)
{
    std::unique_ptr<Client> client = logIn(Transport::Tcp);
    subscribe(*connection(), documentShowing(kHash), 1);
    ASSERT_TRUE(client->waitForMessage(2, MESSAGE_DOCUMENT_END));
    client->clear();

    // Request 7 asks for a hash no open document shows, request 8 for the one on the image node.
    // Both get status 1, so the text is what tells the failed check from the missing item.
    client->send(2, download(7, QByteArray(32, '\x01')) + download(8, kHash));
    ASSERT_TRUE(waitFor([&] { return client->messages(2).size() == 2; }));
    const auto m = client->messages(2);
    EXPECT_EQ(m[0].wireId, 7u);
    EXPECT_EQ(m[0].value, 1u);
    EXPECT_EQ(m[0].text, "Permission denied");
    EXPECT_EQ(m[1].wireId, 8u);
    EXPECT_EQ(m[1].value, 1u);
    EXPECT_EQ(m[1].text, "Item not found");
    // A refused download does not cost the client its connection.
    EXPECT_FALSE(connection()->isFinished());
}

// Every refusal before the asset store is asked answers status 2 with offset 0 and changes nothing.
TEST_F(AssetRequestTest, AssetSetRefusalsAnswerStatusTwoAndLeaveTheAttribute)
{
    std::unique_ptr<Client> client = logIn(Transport::InProcess);
    auto document = documentShowing(kHash);
    auto link = subscribe(*connection(), document, 1);
    auto plain = text(*document, "title", QStringLiteral("t"));
    document->rootNode()->addChildAttribute(plain, false);
    // Read ids are entered directly in the link's table instead of being introduced by the client:
    // 40 is the asset, 41 a plain text attribute, and 99 stays unknown.
    link->attributeIds().addItemByReadId(40, asset->id(), asset);
    link->attributeIds().addItemByReadId(41, plain->id(), plain);
    ASSERT_TRUE(client->waitForMessage(2, MESSAGE_DOCUMENT_END));
    const QByteArray before = asset->serializedValue();

    struct Case {
        const char* name;
        uint32_t readId;
    };
    uint32_t sequence = 0;
    for (const Case& c : {Case{"unknown read id", 99}, Case{"not an asset attribute", 41}}) {
        SCOPED_TRACE(c.name);
        client->clear();
        MessageAssetSet message;
        message.sequenceNumber = ++sequence;
        message.attributeReadId = c.readId;
        message.privateHash = QByteArray(32, '\x02');
        message.size = 10;
        link->processAssetSet(message);
        ASSERT_TRUE(client->waitForMessage(2, MESSAGE_ASSET_SET_RESPONSE));
        const auto response = client->messages(2).back();
        // The sequence numbers are 1 and 2, so an answer left over from the previous case would
        // not match.
        EXPECT_EQ(response.wireId, sequence);
        EXPECT_EQ(response.value, uint32_t(MessageAssetSetResponse::Refused));
        EXPECT_EQ(response.offset, 0u);
    }
    // A duplicate of a hash the server does not store.
    client->clear();
    MessageAssetDuplicate duplicate;
    duplicate.sequenceNumber = 9;
    // Read id 40 is a real asset attribute, so here the attribute lookup cannot be the reason for
    // the refusal.
    duplicate.attributeReadId = 40;
    duplicate.publicHash = QByteArray(32, '\x03');
    link->processAssetDuplicate(duplicate);
    ASSERT_TRUE(client->waitForMessage(2, MESSAGE_ASSET_SET_RESPONSE));
    EXPECT_EQ(client->messages(2).back().value, uint32_t(MessageAssetSetResponse::Refused));
    // Compared once at the end, this covers both refused sets and the duplicate.
    EXPECT_EQ(asset->serializedValue(), before);
}

TEST_F(AssetRequestTest, ViewOnlyLinkIsRefusedBeforeTheAttributeIsLookedUp)
{
    std::unique_ptr<Client> client = logIn(Transport::InProcess);
    auto document = documentShowing(kHash);
    // The last argument makes the link view-only. No read id is registered on it, and the request
    // still gets an ordinary refusal as its answer.
    auto link = subscribe(*connection(), document, 1, true);
    ASSERT_TRUE(client->waitForMessage(2, MESSAGE_DOCUMENT_END));
    MessageAssetSet message;
    message.sequenceNumber = 3;
    message.attributeReadId = 40;
    link->processAssetSet(message);
    ASSERT_TRUE(client->waitForMessage(2, MESSAGE_ASSET_SET_RESPONSE));
    EXPECT_EQ(client->messages(2).back().value, uint32_t(MessageAssetSetResponse::Refused));
}

} // namespace
