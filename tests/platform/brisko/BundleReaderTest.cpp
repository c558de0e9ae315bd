#include "brisko/BundleReaderCore.h"
#include "brisko/BundleWriterCore.h"

#include "support/GoldenBytes.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* kPastEnd = "BundleReader::read # tried to read past the end";

using TestSupport::hexBytes;

void expectOutOfRange(const std::function<void()>& read, const std::string& text)
{
    try {
        read();
        FAIL() << "expected std::out_of_range \"" << text << "\"";
    } catch (const std::out_of_range& error) {
        EXPECT_EQ(error.what(), text);
    }
}

TEST(BundleReader, FixedReadAtTheEnd)
{
    struct Case
    {
        QByteArray bytes;
        bool succeeds;
    };
    const Case cases[] = {{hexBytes("010203"), false}, {hexBytes("01020304"), true}, {QByteArray(), false}};
    for (const Case& c : cases) {
        const Brisko::BundleCore bundle(c.bytes);
        Brisko::BundleReaderCore reader(bundle);
        if (c.succeeds) {
            EXPECT_EQ(reader.readUInt32(), 0x04030201u);
            EXPECT_EQ(reader.offset(), 4u);
            EXPECT_TRUE(reader.atEnd());
        } else {
            expectOutOfRange([&] { reader.readUInt32(); }, kPastEnd);
            EXPECT_EQ(reader.offset(), 0u) << "a failed read leaves the offset";
        }
    }
}

TEST(BundleReader, HugeReadCountsDoNotWrapAround)
{
    const Brisko::BundleCore bundle(hexBytes("0102030405060708"));
    Brisko::BundleReaderCore reader(bundle);
    reader.readUInt32();
    expectOutOfRange([&] { reader.read(0xfffffffeu); }, kPastEnd);
    EXPECT_EQ(reader.offset(), 4u);
}

TEST(BundleReader, ByteStringLengthChecks)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        uint32_t max;
        std::string error; // empty: succeeds
        uint32_t offsetAfter;
    };
    const Case cases[] = {
        {"at the limit", hexBytes("0300000061626300"), 3, {}, 8},
        {"above the limit", hexBytes("0400000061626364"), 3, "BundleReader::read # field length 4 above limit 3", 4},
        {"forged huge length", hexBytes("f0ffffff6162"), 0xffffffffu, kPastEnd, 4},
        {"length just past the data", hexBytes("0300000061"), 100, kPastEnd, 4},
        {"length without bytes", hexBytes("0100"), 100, kPastEnd, 0},
        {"missing final padding", hexBytes("0300000061626300").left(7), 100, {}, 7},
    };
    for (const Case& c : cases) {
        const Brisko::BundleCore bundle(c.bytes);
        Brisko::BundleReaderCore reader(bundle);
        QByteArray target("untouched");
        if (c.error.empty()) {
            reader.readString(target, c.max);
            EXPECT_EQ(target, QByteArray("abc")) << c.name;
        } else {
            expectOutOfRange([&] { reader.readString(target, c.max); }, c.error);
            EXPECT_EQ(target, QByteArray("untouched")) << c.name;
        }
        EXPECT_EQ(reader.offset(), c.offsetAfter) << c.name;
    }
}

TEST(BundleReader, AfterMissingPaddingEveryReadFails)
{
    const Brisko::BundleCore bundle(hexBytes("0500000061626364650000").left(9));
    Brisko::BundleReaderCore reader(bundle);
    QByteArray target;
    reader.read(target);
    EXPECT_EQ(target, QByteArray("abcde"));
    EXPECT_TRUE(reader.atEnd());
    expectOutOfRange([&] { reader.readUInt32(); }, kPastEnd);
}

TEST(BundleReader, TextReads)
{
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    const QString withZero = QStringLiteral("ab") + QChar(0) + QStringLiteral("cd");
    writer.write(withZero);
    writer.write(withZero);
    writer.write(QStringLiteral("h\u00e9llo"), 100);

    Brisko::BundleReaderCore reader(bundle);
    QString text;
    reader.read(text);
    EXPECT_EQ(text, QStringLiteral("ab")) << "the unbounded text read stops at the first zero";
    reader.readString(text, 100);
    EXPECT_EQ(text, withZero) << "the limited text read keeps every byte";
    reader.readString(text, 6);
    EXPECT_EQ(text, QStringLiteral("h\u00e9llo"));
    EXPECT_TRUE(reader.atEnd());
}

TEST(BundleReader, RoundTripOfEveryFieldKind)
{
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    writer.write(int32_t(-7));
    writer.write(uint64_t(0x0102030405060708ull));
    writer.write(-1.5f);
    writer.write(0.25);
    writer.write(QByteArray("abcde"), 64);
    writer.write(QByteArray());
    writer.writeTruncated(QStringLiteral("t"), 10);

    Brisko::BundleReaderCore reader(bundle);
    EXPECT_EQ(reader.readInt32(), -7);
    EXPECT_EQ(reader.readUInt64(), 0x0102030405060708ull);
    EXPECT_EQ(reader.readFloat(), -1.5f);
    EXPECT_EQ(reader.readDouble(), 0.25);
    QByteArray bytes;
    reader.readBinary(bytes, 64);
    EXPECT_EQ(bytes, QByteArray("abcde"));
    reader.read(bytes);
    EXPECT_TRUE(bytes.isEmpty());
    QString text;
    reader.readString(text, 10);
    EXPECT_EQ(text, QStringLiteral("t"));
    EXPECT_EQ(reader.offset(), bundle.size());
}

TEST(BundleReader, ReadsInsideTheSharedBundle)
{
    const QByteArray received = hexBytes("0100000002000000");
    const Brisko::BundleCore bundle(received);
    Brisko::BundleReaderCore reader(bundle);
    EXPECT_EQ(reader.read(4), received.constData());
    EXPECT_EQ(reader.read(4), received.constData() + 4);
}

} // namespace
