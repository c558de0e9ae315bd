/*
 * Tests UUID generation and the check for embedded zero bytes. Generated values are examined for
 * their layout, their uniqueness and the spread of their digits, and the corruption check is run
 * on byte arrays with and without zero bytes.
 */
#include "core/Uuid.h"

#include <QSet>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace Korrin;

TEST(UuidTest, UuidsAreRandomVersionFourInLowerCase)
{
    QSet<QByteArray> seen;
    for (int i = 0; i < 500; ++i) {
        const QByteArray uuid = generateUuid();
        // The size is asserted first because the fixed positions below index into the array.
        ASSERT_EQ(uuid.size(), 36) << uuid.constData();
        for (int pos : {8, 13, 18, 23})
            ASSERT_EQ(uuid[pos], '-') << uuid.constData();
        for (int pos = 0; pos < 36; ++pos) {
            if (pos == 8 || pos == 13 || pos == 18 || pos == 23)
                continue;
            const char c = uuid[pos];
            ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << uuid.constData();
        }
        ASSERT_EQ(uuid[14], '4') << uuid.constData();
        // Position 19 holds the variant bits, binary 10 followed by two free bits, which leaves
        // only the digits 8, 9, a and b.
        ASSERT_TRUE(QByteArray("89ab").contains(uuid[19])) << uuid.constData();
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 500);
}

TEST(UuidTest, UuidRandomBitsAreNotStuck)
{
    // Every variable hex position takes more than one value over many draws.
    QVector<QSet<char>> values(36);
    for (int i = 0; i < 200; ++i) {
        const QByteArray uuid = generateUuid();
        for (int pos = 0; pos < 36; ++pos)
            values[pos].insert(uuid[pos]);
    }
    for (int pos = 0; pos < 36; ++pos) {
        // The dashes and the version digit at 14 are constant by design. Position 19 stays in the
        // test, as it can still take four values.
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23 || pos == 14)
            continue;
        EXPECT_GT(values[pos].size(), 1) << "position " << pos;
    }
}

TEST(UuidTest, CheckForCorruptionRejectsEmbeddedZeroBytes)
{
    struct Case {
        QByteArray bytes;
        bool throws;
    };
    // Explicit lengths keep the zero bytes: without the 4, "ab\0c" would be cut to "ab" and would
    // not throw.
    const Case cases[] = {
        {QByteArray("abc"), false},
        {QByteArray(), false},
        {QByteArray("ab\0c", 4), true},
        {QByteArray("\0", 1), true},
        {QByteArray("abc\0", 4), true},
    };
    for (const Case& c : cases) {
        if (c.throws) {
            try {
                checkForCorruption(c.bytes);
                ADD_FAILURE() << "no exception for " << c.bytes.toHex().constData();
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "checkForCorruption # string size does not match");
            }
        } else {
            EXPECT_NO_THROW(checkForCorruption(c.bytes)) << c.bytes.toHex().constData();
        }
    }
}

} // namespace
