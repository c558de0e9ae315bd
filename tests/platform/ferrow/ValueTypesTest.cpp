/*
 * Tests small value types: version numbers, straight and premultiplied colours, bit flags and a
 * byte buffer with a read cursor. Versions and colours are run through tables of texts, including
 * malformed ones. The buffer's bytes carry neither types nor lengths, so its tests read items back
 * in the order they were written, and a read that fails must leave the cursor where it was.
 */
#include "ferrow/BinaryData.h"
#include "ferrow/Color.h"
#include "ferrow/ColorPMA.h"
#include "ferrow/FlagsT.h"
#include "ferrow/VersionString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace Ferrow;

namespace {

TEST(VersionStringTest, ComparesComponentsNumerically)
{
    const struct {
        const char* a;
        const char* b;
        int order; // sign of a <=> b
    } cases[] = {
        {"26.07.4", "26.09.5", -1},
        {"26.10.0", "26.9.9", 1}, // numeric, not textual
        {"26.4", "26.4.0", 0},    // a missing component counts as 0
        {"26.4", "26.4.1", -1},
        {"3.2.0", "3.10.0", -1},
        {"1.9.0", "1.9", 0},
        {"", "0.0.0", 0},
        {"2.x.1", "2.0.1", 0}, // a non-number is 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const VersionString a(c.a), b(c.b);
        // The operators are tested separately against one expected sign, so equal versions must
        // also be neither less nor greater.
        EXPECT_EQ(a < b, c.order < 0);
        EXPECT_EQ(a > b, c.order > 0);
        EXPECT_EQ(a == b, c.order == 0);
        EXPECT_EQ(a >= b, c.order >= 0);
        EXPECT_EQ(b <= a, c.order >= 0);
    }
    // The text stays as given: the zero in "07" is kept although comparison ignores it.
    EXPECT_EQ(VersionString("26.07.4").str(), QStringLiteral("26.07.4"));
}

// One text and the colour it stands for; the channels are not looked at when ok is false.
struct ColorCase {
    const char* text;
    bool ok;
    int r, g, b, a; // 0-255
};

TEST(ColorTest, ParsesHexAndNamedColours)
{
    // Three, six or eight hex digits parse, in either case. Three are doubled one by one: #f80
    // becomes ff, 88, 00, or 255, 136, 0. Without alpha digits the colour is opaque, and blanks
    // around the text do not matter.
    const ColorCase cases[] = {
        {"#000000FF", true, 0, 0, 0, 255}, // alpha last: opaque black
        {"#ff000080", true, 255, 0, 0, 128},
        {"#FF8800", true, 255, 136, 0, 255},
        {"#f80", true, 255, 136, 0, 255},
        {"#AbCdEf", true, 171, 205, 239, 255},
        {"white", true, 255, 255, 255, 255},
        {"red", true, 255, 0, 0, 255},
        {"cornflowerblue", true, 100, 149, 237, 255},
        {" #102030 ", true, 16, 32, 48, 255},
        {"#12345", false, 0, 0, 0, 0},
        {"#gg0000", false, 0, 0, 0, 0},
        {"#1234567890", false, 0, 0, 0, 0},
        {"notacolour", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
        {"#", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Four different values that no table row expects, so a failing parse that had already
        // written a channel would show.
        Color color(0.5f, 0.25f, 0.125f, 0.75f);
        const Color before = color;
        ASSERT_EQ(color.set(QByteArray(c.text)), c.ok);
        if (!c.ok) {
            EXPECT_EQ(color, before); // a failed parse changes nothing
            continue;
        }
        EXPECT_FLOAT_EQ(color.r, c.r / 255.0f);
        EXPECT_FLOAT_EQ(color.g, c.g / 255.0f);
        EXPECT_FLOAT_EQ(color.b, c.b / 255.0f);
        EXPECT_FLOAT_EQ(color.a, c.a / 255.0f);
    }
}

TEST(ColorTest, ToHexIsLowerCaseRgbaRoundedAndClamped)
{
    EXPECT_EQ(Color(1, 0, 0, 1).toHex(), QStringLiteral("#ff0000ff"));
    EXPECT_EQ(Color(0, 0, 0, 0).toHex(), QStringLiteral("#00000000"));
    // 0.5 * 255 is 127.5, rounded to 128 or 80 in hex; 0.2 gives 51 or 33. 1.7 is clamped to ff
    // and -0.3 to 00.
    EXPECT_EQ(Color(0.5f, 0.2f, 1.7f, -0.3f).toHex(), QStringLiteral("#8033ff00"));
    // NaN compares false with everything and can slip through a clamp, so it needs its own case:
    // the channel becomes 0.
    EXPECT_EQ(Color(std::nanf(""), 0, 0, 1).toHex(), QStringLiteral("#000000ff"));
}

TEST(ColorTest, HexReadsBackToTheSameEightBitColour)
{
    for (int v = 0; v < 256; ++v) {
        // 7 and 13 have no common factor with 256, so all four channels run through every byte
        // value, in different orders.
        const Color color(v / 255.0f, (255 - v) / 255.0f, (v * 7 % 256) / 255.0f, (v * 13 % 256) / 255.0f);
        Color back;
        ASSERT_TRUE(back.set(color.toHex()));
        ASSERT_EQ(back.toHex(), color.toHex());
        ASSERT_EQ(back, color) << v;
    }
}

TEST(ColorPMATest, StraightConversionDividesOnlyAboveEpsilon)
{
    // The channels are multiplied by alpha: 0.5 * 0.5 gives 0.25. Halves and quarters are exact in
    // binary, so the way back gives the same colour.
    const ColorPMA pma = ColorPMA::fromStraight(Color(1.0f, 0.5f, 0.0f, 0.5f));
    EXPECT_EQ(pma, ColorPMA(0.5f, 0.25f, 0.0f, 0.5f));
    EXPECT_EQ(pma.toStraight(), Color(1.0f, 0.5f, 0.0f, 0.5f));
    // Fully transparent: the channels stay as they are instead of dividing by zero.
    EXPECT_EQ(ColorPMA(0.1f, 0.2f, 0.3f, 0.0f).toStraight(), Color(0.1f, 0.2f, 0.3f, 0.0f));
    // The limit itself does not count as above: with alpha equal to epsilon the channels are still
    // left undivided.
    const float tiny = std::numeric_limits<float>::epsilon();
    EXPECT_EQ(ColorPMA(0.1f, 0.2f, 0.3f, tiny).toStraight(), Color(0.1f, 0.2f, 0.3f, tiny));
    // Four floats with no padding.
    EXPECT_EQ(sizeof(ColorPMA), 16u);
}

// AB is A and B together, for testing a group of bits.
enum class Flag : unsigned int { A = 1, B = 2, C = 4, AB = 3 };

TEST(FlagsTTest, SetsTestsAndClearsBits)
{
    FlagsT<Flag> flags(Flag::A);
    flags.setFlag(Flag::C);
    EXPECT_TRUE(flags.testFlag(Flag::A));
    EXPECT_FALSE(flags.testFlag(Flag::B));
    EXPECT_FALSE(flags.testFlag(Flag::AB)); // a group tests true only when all its bits are set
    EXPECT_TRUE(flags.testAny(Flag::AB));
    // A and C make 1 + 4. Without A that leaves 4, and B brings it to 6.
    EXPECT_EQ(flags.value(), 5u);
    flags.setFlag(Flag::A, false);
    EXPECT_EQ(flags.value(), 4u);
    EXPECT_EQ((flags | Flag::B).value(), 6u);
    flags.clear();
    EXPECT_TRUE(flags.isEmpty());
    EXPECT_EQ(flags, FlagsT<Flag>());
}

TEST(BinaryDataTest, WritesLittleEndianItemsBackToBack)
{
    BinaryData data;
    data.writeInt32(0x01020304);
    data.writeString(QStringLiteral("é"));
    data.writeFloat32(1.0f);
    data.writeInt64(-2);
    data.writeTimeStamp(TimeStamp(0x10));
    // Low bytes come first, so 0x01020304 starts with 04. The text is UTF-8 closed by a zero byte
    // (c3 a9 00), 1.0f has the bits 3f800000, and -2 fills eight bytes as fe and seven ff. The
    // time is its raw 64-bit count.
    const QByteArray expected = QByteArray::fromHex("04030201"
                                                    "c3a900"
                                                    "0000803f"
                                                    "feffffffffffffff"
                                                    "1000000000000000");
    EXPECT_EQ(data.bytes(), expected);
}

TEST(BinaryDataTest, ReadsBackInOrder)
{
    BinaryData data;
    data.writeString(QByteArray("doc-id"));
    // Takes up one byte, the terminator, and must read back as a success with empty text.
    data.writeString(QByteArray(""));
    data.writeInt32(-7);
    data.writeFloat32(2.5f);
    data.writeFloat32(-1.0f);
    data.writeInt32(3);
    data.writeInt32(4);
    data.writeTimeStamp(TimeStamp(99));

    bool ok = false;
    EXPECT_EQ(data.readString(&ok), QByteArray("doc-id"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(data.readString(&ok), QByteArray(""));
    EXPECT_TRUE(ok);
    EXPECT_EQ(data.readInt32(&ok), -7);
    float x = 0, y = 0;
    // Takes the two floats that were written one by one: a vector is just its two components in a
    // row.
    data.readVector2Float32(x, y, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(x, 2.5f);
    EXPECT_EQ(y, -1.0f);
    int32_t ix = 0, iy = 0;
    data.readVector2Int32(ix, iy, &ok);
    EXPECT_EQ(ix, 3);
    EXPECT_EQ(iy, 4);
    EXPECT_EQ(data.readTimeStamp(&ok).raw(), 99);
    EXPECT_TRUE(ok);
    EXPECT_EQ(data.remaining(), 0);
}

TEST(BinaryDataTest, FailedReadLeavesTheCursorUnchanged)
{
    BinaryData data(QByteArray::fromHex("0102030405"));
    // The byte left over is 05: too short for any number, and not a zero, so a string read finds
    // no terminator.
    data.readInt32(); // 1 byte left
    const int pos = data.position();
    bool ok = true;
    const struct {
        const char* what;
        std::function<void(BinaryData&, bool*)> read;
    } reads[] = {
        {"int32", [](BinaryData& d, bool* ok) { d.readInt32(ok); }},
        {"int64", [](BinaryData& d, bool* ok) { d.readInt64(ok); }},
        {"float32", [](BinaryData& d, bool* ok) { d.readFloat32(ok); }},
        {"timestamp", [](BinaryData& d, bool* ok) { d.readTimeStamp(ok); }},
        {"vector2f", [](BinaryData& d, bool* ok) { float x, y; d.readVector2Float32(x, y, ok); }},
        {"vector2i", [](BinaryData& d, bool* ok) { int32_t x, y; d.readVector2Int32(x, y, ok); }},
        {"string without NUL", [](BinaryData& d, bool* ok) { d.readString(ok); }},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.what);
        // Set to true again, since a false left by the previous case would hide a read that does
        // not report its failure.
        ok = true;
        r.read(data, &ok);
        EXPECT_FALSE(ok);
        // An unmoved cursor also gives the next case the same single byte to fail on.
        EXPECT_EQ(data.position(), pos);
    }
    // A vector needs both halves: one float present is not enough, and nothing is consumed.
    BinaryData half;
    half.writeFloat32(1.0f);
    float x = 9, y = 9;
    half.readVector2Float32(x, y, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(half.position(), 0);
    // The first component could have been read, yet the output keeps its 9.
    EXPECT_EQ(x, 9.0f);
}

TEST(BinaryDataTest, CopiesReadIndependently)
{
    BinaryData data;
    data.writeInt32(1);
    data.writeInt32(2);
    const BinaryData payload = data;
    BinaryData first = payload, second = payload;
    EXPECT_EQ(first.readInt32(), 1);
    EXPECT_EQ(first.readInt32(), 2);
    // The cursor belongs to the copy: first has read to its end, and second still starts at the
    // first item.
    EXPECT_EQ(second.readInt32(), 1);
}

} // namespace
