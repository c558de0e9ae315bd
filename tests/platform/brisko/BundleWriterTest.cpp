#include "brisko/BundleWriterCore.h"

#include "support/GoldenBytes.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <array>
#include <stdexcept>

namespace {

using TestSupport::hexBytes;

struct Record16
{
    float r, g, b, a;
};
struct Record36
{
    std::array<float, 9> v;
};

TEST(BundleWriter, WriteDataPadsToFourBytes)
{
    struct Case
    {
        QByteArray data;
        QByteArray expected;
    };
    const Case cases[] = {
        {QByteArray(), QByteArray()},
        {"a", hexBytes("61000000")},
        {"abcd", hexBytes("61626364")},
        {"abcde", hexBytes("6162636465000000")},
        {"abcdefg", hexBytes("6162636465666700")},
    };
    for (const Case& c : cases) {
        Brisko::BundleCore bundle;
        Brisko::BundleWriterCore(bundle).writeData(c.data.constData(), uint32_t(c.data.size()));
        EXPECT_BYTES_EQ(bundle.bytes(), c.expected) << c.data.constData();
    }
}

TEST(BundleWriter, FixedSizeWritesAreLittleEndianMemoryImages)
{
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    writer.write(uint32_t(0x01020304));
    writer.write(int64_t(-2));
    writer.write(1.0f);
    EXPECT_BYTES_EQ(bundle.bytes(), hexBytes("04030201 feffffff ffffffff 0000803f"));

    writer.write(Record16{1, 0, 0, 1});
    writer.write(Record36{});
    EXPECT_EQ(bundle.size(), 16u + 16u + 36u);
}

TEST(BundleWriter, LengthCheckedWriteAtAndPastItsLimit)
{
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);

    writer.write(QByteArray(100, 'x'), 100);
    EXPECT_EQ(bundle.size(), 104u);

    try {
        writer.write(QByteArray(101, 'x'), 100);
        FAIL() << "101 bytes accepted under a limit of 100";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Too long text field");
    }
    EXPECT_EQ(bundle.size(), 104u) << "a refused field appends nothing";

    writer.write(QByteArray(), 100);
    EXPECT_BYTES_EQ(bundle.bytes().right(4), hexBytes("00000000"));
    EXPECT_EQ(bundle.size(), 108u);
}

TEST(BundleWriter, TextLimitCountsUtf8BytesNotCharacters)
{
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    const QString twoByte = QString(51, QChar(0x00e9)); // 51 characters, 102 UTF-8 bytes
    EXPECT_THROW(writer.write(twoByte, 100), std::invalid_argument);
    EXPECT_EQ(bundle.size(), 0u);
    writer.write(QString(100, QLatin1Char('a')), 100);
    EXPECT_EQ(bundle.size(), 104u);
}

TEST(BundleWriter, TruncatedWriteCutsAtCharacterBoundary)
{
    struct Case
    {
        const char* name;
        QString text;
        uint32_t max;
        uint32_t expectedLength;
    };
    const QString e = QString(QChar(0x00e9));                     // 2 UTF-8 bytes
    const QString euro = QString(QChar(0x20ac));                  // 3 bytes
    const QString emoji = QString::fromUcs4(U"\U0001F600", 1);    // 4 bytes
    const Case cases[] = {
        {"empty", QString(), 1000, 0},
        {"fits", QString(1000, QLatin1Char('a')), 1000, 1000},
        {"one ASCII over", QString(1001, QLatin1Char('a')), 1000, 1000},
        {"two-byte character across the limit", QString(999, QLatin1Char('a')) + e, 1000, 999},
        {"two-byte character ending at the limit", QString(998, QLatin1Char('a')) + e + e, 1000, 1000},
        {"three-byte character across the limit", QString(8, QLatin1Char('a')) + euro, 10, 8},
        {"four-byte character across the limit", QString(7, QLatin1Char('a')) + emoji, 10, 7},
        {"nothing fits", emoji, 3, 0},
    };
    for (const Case& c : cases) {
        Brisko::BundleCore bundle;
        Brisko::BundleWriterCore(bundle).writeTruncated(c.text, c.max);
        const QByteArray utf8 = c.text.toUtf8();
        QByteArray expected;
        const uint32_t length = c.expectedLength;
        expected.append(reinterpret_cast<const char*>(&length), 4);
        expected.append(utf8.left(int(length)));
        expected.append(QByteArray(int((4 - length % 4) % 4), '\0'));
        EXPECT_BYTES_EQ(bundle.bytes(), expected) << c.name;
    }
}

TEST(BundleWriter, TruncatedWriteOfTheExampleSizes)
{
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    writer.writeTruncated(QString(1001, QLatin1Char('a')), 1000);
    EXPECT_EQ(bundle.size(), 1004u);
    bundle.clear();
    writer.writeTruncated(QString(999, QLatin1Char('a')) + QChar(0x00e9), 1000);
    EXPECT_EQ(bundle.size(), 4u + 999u + 1u);
}

TEST(BundleWriter, UnboundedWritesTakeAnyLength)
{
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    writer.write(QByteArray(100000, 'x'));
    writer.write(QStringLiteral("abcde"));
    EXPECT_EQ(bundle.size(), 100004u + 12u);
}

TEST(BundleCore, ReceivedBytesAreSharedAndClearKeepsCapacity)
{
    const QByteArray received(64, 'r');
    const Brisko::BundleCore bundle(received);
    EXPECT_EQ(bundle.constData(), received.constData()) << "a received bundle must not be copied";

    Brisko::BundleCore own;
    Brisko::BundleWriterCore writer(own);
    writer.write(QByteArray(1000, 'x'));
    const char* buffer = own.constData();
    own.clear();
    EXPECT_EQ(own.size(), 0u);
    writer.write(uint32_t(7));
    EXPECT_EQ(own.constData(), buffer) << "clearing an unshared bundle keeps its buffer";
}

} // namespace
