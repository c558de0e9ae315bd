/*
 * Compares the asset download request and its response with fixed wire bytes, and checks their
 * size limits and the protocol version at which the response gains its error text. Messages are
 * encoded and decoded for a given version by shared helpers; a test that needs the bundle after a
 * failure, or a different version on each side, sets up the writer or reader itself. Oversized or
 * mismatched input is built by changing or extending valid bytes.
 */
#include "protocol/MessageAssetDownload.h"
#include "protocol/MessageAssetDownloadResponse.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"

#include "support/GoldenBytes.h"
#include "support/protocol/MessageGolden.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace {

using namespace Korrin;
using MessageGolden::decode;
using MessageGolden::encode;
using MessageGolden::expectGolden;
using TestSupport::hexBytes;

TEST(AssetDownloadGolden, Request)
{
    MessageAssetDownload download;
    download.requestId = 5;
    download.hash = "abc";
    download.startOffset = 0x100000000ull;
    download.priority = 1.0f;
    // Numbers are little-endian, and the 64-bit offset has its low word first, so 0x100000000
    // becomes 00000000 01000000. The hash is a length of 3, then its bytes and one zero byte that
    // fills the word.
    const auto decoded =
        expectGolden(download, hexBytes("22030000 05000000 03000000 61626300 00000000 01000000 0000803f"), kProtocol_3_2_0);
    EXPECT_EQ(decoded.requestId, 5u);
    EXPECT_EQ(decoded.hash, QByteArray("abc"));
    EXPECT_EQ(decoded.startOffset, 0x100000000ull);
    EXPECT_EQ(decoded.priority, 1.0f);

    // An empty hash takes up its length word and nothing more.
    expectGolden(MessageAssetDownload(), hexBytes("22030000 00000000 00000000 00000000 00000000 00000000"), kProtocol_3_0_0);
}

TEST(AssetDownloadGolden, ResponseAtTheSwitchingVersions)
{
    MessageAssetDownloadResponse response;
    response.requestId = 5;
    response.errorCode = MessageAssetDownloadResponse::Refused;
    response.errorText = QStringLiteral("no");
    // The text is on the wire from 3.1.1 on. "no" takes a length of 2 and two bytes of padding.
    EXPECT_EQ(expectGolden(response, hexBytes("23030000 05000000 01000000 02000000 6e6f0000"), kProtocol_3_1_1).errorText,
              QStringLiteral("no"));
    EXPECT_EQ(expectGolden(response, hexBytes("23030000 05000000 01000000 02000000 6e6f0000"), kProtocol_3_2_0).errorText,
              QStringLiteral("no"));
    // For older versions the text is left out without an error, so the decoded message has none
    // although the sender set it.
    EXPECT_TRUE(expectGolden(response, hexBytes("23030000 05000000 01000000"), kProtocol_3_1_0).errorText.isEmpty());
    EXPECT_TRUE(expectGolden(response, hexBytes("23030000 05000000 01000000"), kProtocol_3_0_0).errorText.isEmpty());
}

TEST(AssetDownload, Sizes)
{
    MessageAssetDownload download;
    download.hash = QByteArray(64, 'h');
    // Identifier 4, request id 4, hash length 4, hash 64, offset 8 and priority 4 make 88.
    EXPECT_EQ(encode(download, kProtocol_3_2_0).size(), 88);

    MessageAssetDownloadResponse accepted;
    EXPECT_EQ(encode(accepted, kProtocol_3_1_0).size(), 12);
    // The four additional bytes are the length of the empty error text.
    EXPECT_EQ(encode(accepted, kProtocol_3_1_1).size(), 16);
}

TEST(AssetDownload, HashLimit)
{
    MessageAssetDownload download;
    download.hash = QByteArray(65, 'h');
    // Written without the encode helper, so that the bundle can still be examined after the
    // exception.
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, kProtocol_3_2_0);
    try {
        download.write(writer);
        FAIL() << "a 65-byte hash was written";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Too long text field");
    }
    EXPECT_EQ(bundle.size(), 8u) << "identifier and request id stay; the caller drops the bundle";

    // A peer's 65-byte hash is refused on reading.
    download.hash = QByteArray(64, 'h');
    QByteArray bytes = encode(download, kProtocol_3_2_0);
    // Byte 8 is the low byte of the hash length, after the identifier and the request id. The four
    // bytes inserted behind the old hash bring it to 68, the padded size of 65, so the length
    // limit is the one thing wrong with the message.
    bytes[8] = 65;
    bytes.insert(12 + 64, QByteArray(4, 'h'));
    EXPECT_THROW(decode<MessageAssetDownload>(bytes, kProtocol_3_2_0), std::out_of_range);
}

TEST(AssetDownload, NegativePriorityTravelsAsItsBitPattern)
{
    MessageAssetDownload download;
    download.priority = -1.5f;
    const QByteArray bytes = encode(download, kProtocol_3_2_0);
    // The priority is the last field. -1.5f is 0xBFC00000, lowest byte first.
    EXPECT_BYTES_EQ(bytes.right(4), hexBytes("0000c0bf"));
    EXPECT_EQ(decode<MessageAssetDownload>(bytes, kProtocol_3_2_0).priority, -1.5f);
}

TEST(AssetDownloadResponse, LongErrorTextIsCut)
{
    MessageAssetDownloadResponse response;
    response.errorCode = MessageAssetDownloadResponse::Refused;
    // Longer than the limit of 65536. Unlike the hash, which makes the writer throw, this text is
    // shortened.
    response.errorText = QString(70000, QLatin1Char('e'));
    const QByteArray bytes = encode(response, kProtocol_3_2_0);
    uint32_t length = 0;
    // The length follows the identifier, the request id and the error code, 12 bytes in all.
    std::memcpy(&length, bytes.constData() + 12, 4);
    EXPECT_EQ(length, 65536u);
    EXPECT_EQ(bytes.size(), 16 + 65536);
    EXPECT_EQ(decode<MessageAssetDownloadResponse>(bytes, kProtocol_3_2_0).errorText, QString(65536, QLatin1Char('e')));
}

TEST(AssetDownloadResponse, ReaderRefusesTextAboveItsLimit)
{
    QByteArray bytes = hexBytes("23030000 05000000 01000000");
    // One above the limit. The 65540 bytes appended below are that length rounded up to a full
    // word, so the refusal can't come from missing data.
    const uint32_t length = 65537;
    bytes.append(reinterpret_cast<const char*>(&length), 4);
    bytes.append(QByteArray(65540, 'e'));
    EXPECT_THROW(decode<MessageAssetDownloadResponse>(bytes, kProtocol_3_2_0), std::out_of_range);
}

TEST(AssetDownloadResponse, VersionMismatchIsDetectedAsBrokenBundle)
{
    // A 3.1.0 writer leaves the text out; a reader expecting it runs past the end.
    MessageAssetDownloadResponse response;
    const QByteArray bytes = encode(response, kProtocol_3_1_0);
    const Brisko::BundleCore bundle(bytes);
    MessageReader reader(bundle, nullptr, kProtocol_3_1_1);
    // The identifier has to be consumed first, as the message's own read starts at the request id.
    reader.readMessageType();
    MessageAssetDownloadResponse decoded;
    EXPECT_THROW(decoded.read(reader), std::out_of_range);
}

} // namespace
