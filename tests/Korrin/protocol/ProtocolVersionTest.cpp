/*
 * Checks the conversion between a dotted protocol version and one packed int, major * 10000 +
 * minor * 100 + patch, in both directions. The supported protocols are then run through both
 * conversions. Text that does not parse packs to 0, the same result as "0.0.0".
 */
#include "protocol/ProtocolVersion.h"

#include <gtest/gtest.h>

namespace {

using namespace Korrin;

TEST(ProtocolVersion, VersionIntOfTexts)
{
    struct Case
    {
        const char* text;
        int packed;
    };
    // A part may exceed two digits and then carries over: "1.100.0" gives 1 * 10000 + 100 * 100 =
    // 20000.
    const Case cases[] = {
        {"3.2.0", 30200}, {"3.1.1", 30101}, {"3.1.0", 30100}, {"3.0.0", 30000}, {"1.9.0", 10900},
        {"1.100.0", 20000}, {"+3.2.0", 30200}, {"-1.0.0", -10000}, {"0.0.0", 0},
        {"3.2", 0}, {"3.2.0.1", 0}, {"", 0}, {"3..0", 0}, {"a.b.c", 0}, {"3.2.x", 0}, {"3.2.0 ", 0},
        {" 3.2.0", 0}, {"3.+-2.0", 0}, {"3.-.0", 0}, {"99999999999.0.0", 0}, {".2.0", 0}, {"3.2.", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(versionInt(c.text), c.packed) << '"' << c.text << '"';
        EXPECT_EQ(versionInt(QByteArray(c.text)), c.packed) << c.text;
        EXPECT_EQ(versionInt(QString::fromLatin1(c.text)), c.packed) << c.text;
    }
    // The explicit length 6 keeps the bytes after the zero; without it the array would end at
    // "3.2".
    EXPECT_EQ(versionInt(QByteArray("3.2\0.0", 6)), 0) << "an embedded zero byte is not a digit";
}

TEST(ProtocolVersion, VersionStrings)
{
    EXPECT_EQ(versionString(30101), QStringLiteral("3.1.1"));
    EXPECT_EQ(versionString(0), QStringLiteral("0.0.0"));
    EXPECT_EQ(versionString(10900), QStringLiteral("1.9.0"));
    EXPECT_EQ(versionString(3, 2, 0), QStringLiteral("3.2.0"));
    EXPECT_EQ(versionString(-1, 2, 3), QStringLiteral("-1.2.3"));
    // -10203 / 10000 is -1, the rest -203 / 100 is -2, and -3 remains.
    EXPECT_EQ(versionString(-10203), QStringLiteral("-1.-2.-3")) << "truncating division keeps each sign";
}

TEST(ProtocolVersion, SupportedProtocolsNewestFirst)
{
    const QList<QByteArray> expected{"3.2.0", "3.1.1", "3.1.0", "3.0.0"};
    EXPECT_EQ(supportedProtocols(), expected);
    for (const QByteArray& text : supportedProtocols())
        EXPECT_EQ(versionString(versionInt(text)).toLatin1(), text);
}

} // namespace
