/*
 * Tests cutting UTF-8 text at a byte limit, turning numbers into text, reading values from text
 * and making type names readable. The expectations pin down exact results at the edges: limits
 * inside a character, number text in stream format, and input that ends early or is not a number.
 * Reading reports no error, so the tests check which value bad input leaves behind.
 */
#include "ferrow/StringUtils.h"

#include <gtest/gtest.h>

namespace Ferrow {
// Gives the demangling test a type with a known qualified name. It stands outside the unnamed
// namespace below, which would otherwise become part of that name.
struct SomeType {};
} // namespace Ferrow

using namespace Ferrow;

namespace {

TEST(StringUtilsTest, Utf8SubstrCutsAtCharacterBoundaries)
{
    // "aé€😀": 1 + 2 + 3 + 4 bytes; boundaries at 0, 1, 3, 6, 10.
    const QByteArray text = QStringLiteral("aé€😀").toUtf8();
    ASSERT_EQ(text.size(), 10);
    // Indexed by the byte limit. With limit 5 the three-byte character at bytes 3 to 5 does not
    // fit, so the cut falls back to 3; limit 6 takes it in. Limit 11 lies past the end and gives
    // the whole 10 bytes.
    const size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
    for (size_t max = 0; max < std::size(expected); ++max) {
        SCOPED_TRACE(max);
        EXPECT_EQ(StringUtils::utf8Substr(text.constData(), size_t(text.size()), max), expected[max]);
    }
    EXPECT_EQ(StringUtils::utf8Substr(QStringLiteral("aé€"), 5), QStringLiteral("aé").toUtf8());
}

TEST(StringUtilsTest, Utf8SubstrBoundaryCasesOfLongTexts)
{
    // 999 ASCII bytes then a 2-byte character, limit 1000: the character does not fit.
    const QString text = QString(999, QLatin1Char('x')) + QStringLiteral("é");
    EXPECT_EQ(StringUtils::utf8Substr(text, 1000).size(), 999);
    EXPECT_EQ(StringUtils::utf8Substr(QString(1001, QLatin1Char('y')), 1000).size(), 1000);
    EXPECT_EQ(StringUtils::utf8Substr(QString(), 10), QByteArray());
    // Stray continuation bytes are not valid UTF-8: a plain cut, never a walk past the start.
    const QByteArray junk("\x80\x80\x80\x80\x80", 5);
    EXPECT_EQ(StringUtils::utf8Substr(junk.constData(), 5, 4), 4u);
}

TEST(StringUtilsTest, ToStringUsesTheDefaultStreamForm)
{
    EXPECT_EQ(StringUtils::toString(-42), QStringLiteral("-42"));
    EXPECT_EQ(StringUtils::toString(4294967295u), QStringLiteral("4294967295"));
    EXPECT_EQ(StringUtils::toString(-9000000000L), QStringLiteral("-9000000000"));
    EXPECT_EQ(StringUtils::toString(18446744073709551615UL), QStringLiteral("18446744073709551615"));
    EXPECT_EQ(StringUtils::toString(0.1f), QStringLiteral("0.1"));
    // Streams print six significant digits by default, so 1234567 is rounded and switches to
    // exponent form.
    EXPECT_EQ(StringUtils::toString(1234567.0f), QStringLiteral("1.23457e+06"));
    EXPECT_EQ(StringUtils::toString(3.0f), QStringLiteral("3"));
}

TEST(StringUtilsTest, FromStringNeverFails)
{
    EXPECT_EQ(StringUtils::fromString<TimeStamp>("16777216").raw(), 16777216);
    EXPECT_EQ(StringUtils::fromString<TimeStamp>("junk").raw(), 0);
    // The literal is split because "\034" would be read as one octal escape. The five bytes are 1,
    // 2, NUL, 3, 4, and reading stops at the NUL.
    EXPECT_EQ(StringUtils::fromString<TimeStamp>(QByteArray("12\0" "34", 5)).raw(), 12);

    // Values are read in order until one fails. In "0.5 x 0.5 0.5" the failure at x ends the
    // reading, so the later numbers are not used and the last value keeps its start value of 1.
    const struct {
        const char* text;
        Color expected;
    } colours[] = {
        {"1 0 0 1", Color(1, 0, 0, 1)},
        {"0.5 0.25 0.125 0.75 extra", Color(0.5f, 0.25f, 0.125f, 0.75f)},
        {"0.5 0.5", Color(0.5f, 0.5f, 0, 1)},      // exhausted: the rest keep their start values
        {"0.5 x 0.5 0.5", Color(0.5f, 0, 0, 1)},   // stops at the non-number, which becomes 0
        {"", Color(0, 0, 0, 1)},
        {"2 -1 0 1", Color(2, -1, 0, 1)},          // not clamped
    };
    for (const auto& c : colours) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StringUtils::fromString<Color>(c.text), c.expected);
    }
}

TEST(StringUtilsTest, DemangleGivesReadableNames)
{
    EXPECT_EQ(StringUtils::demangle(typeid(int)), QByteArray("int"));
    EXPECT_EQ(StringUtils::demangle(typeid(unsigned int)), QByteArray("unsigned int"));
    EXPECT_EQ(StringUtils::demangle(typeid(long)), QByteArray("long"));
    EXPECT_EQ(StringUtils::demangle(typeid(unsigned long)), QByteArray("unsigned long"));
    EXPECT_EQ(StringUtils::demangle(typeid(float)), QByteArray("float"));
    EXPECT_EQ(StringUtils::demangle(typeid(QString)), QByteArray("QString"));
    EXPECT_EQ(StringUtils::demangle(typeid(Ferrow::SomeType)), QByteArray("Ferrow::SomeType"));
    // GCC puts a "*" before some type names, and it must be skipped before demangling. The rest
    // spells out lengths and names: 6 for Ferrow, 5 for Color.
    EXPECT_EQ(StringUtils::demangle("*N6Ferrow5ColorE"), QByteArray("Ferrow::Color"));
    // Text that cannot be demangled comes back unchanged, not empty.
    EXPECT_EQ(StringUtils::demangle("not a mangled name"), QByteArray("not a mangled name"));
}

} // namespace
