#include "protocol/MessageReader.h"
#include "protocol/MessageStatistics.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"

#include "brisko/BundleCore.h"

#include "support/GoldenBytes.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace {

using TestSupport::hexBytes;

// Message 601 (stop a video stream) of document wire id 7 for node "ab", as the transport carries it.
const char* const kStopMessageHex = "59020000 07000000 02000000 61620000 00000000";

TEST(MessageBundle, StopVideoStreamVectorBytes)
{
    Brisko::BundleCore bundle;
    Korrin::MessageWriter writer(bundle, nullptr, Korrin::kProtocol_3_2_0);
    writer.writeMessageType(Korrin::MESSAGE_VIDEO_STREAM_STOP);
    writer.bundleWriter().write(uint32_t(7));
    writer.bundleWriter().write(QByteArray("ab"), 100);
    writer.bundleWriter().write(uint32_t(0));
    EXPECT_BYTES_EQ(bundle.bytes(), hexBytes(kStopMessageHex));
}

TEST(MessageBundle, StopVideoStreamVectorDecodes)
{
    const QByteArray received = hexBytes(kStopMessageHex);
    const Brisko::BundleCore bundle(received);
    Korrin::MessageReader reader(bundle, nullptr, Korrin::kProtocol_3_2_0);
    EXPECT_EQ(reader.readMessageType(), Korrin::MESSAGE_VIDEO_STREAM_STOP);
    EXPECT_EQ(reader.bundleReader().readUInt32(), 7u);
    QByteArray nodeId;
    reader.bundleReader().readString(nodeId, 100);
    EXPECT_EQ(nodeId, QByteArray("ab"));
    EXPECT_EQ(reader.bundleReader().readUInt32(), 0u);
    EXPECT_TRUE(reader.atEnd());
}

TEST(MessageBundle, SeveralMessagesBackToBack)
{
    Brisko::BundleCore bundle;
    Korrin::MessageStatistics statistics;
    Korrin::MessageWriter writer(bundle, &statistics, 0);
    for (uint32_t i = 0; i < 3; ++i) {
        writer.writeMessageType(Korrin::MESSAGE_FLUSH);
        writer.bundleWriter().write(i);
    }
    EXPECT_EQ(bundle.size(), 24u);

    Korrin::MessageReader reader(bundle, &statistics, 0);
    uint32_t expected = 0;
    while (!reader.atEnd()) {
        EXPECT_EQ(reader.readMessageType(), Korrin::MESSAGE_FLUSH);
        EXPECT_EQ(reader.bundleReader().readUInt32(), expected++);
    }
    EXPECT_EQ(expected, 3u);
    EXPECT_EQ(statistics.sent().at(Korrin::MESSAGE_FLUSH).count, 3u);
    EXPECT_EQ(statistics.received().at(Korrin::MESSAGE_FLUSH).count, 3u);
}

} // namespace
