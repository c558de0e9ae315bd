#include "core/NameSortKey.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Korrin;
using namespace std::string_literals;

// The first eight bytes, zero bytes added to a shorter name.
std::string firstEight(const std::string& name)
{
    std::string bytes = name.substr(0, 8);
    bytes.resize(8, '\0');
    return bytes;
}

// Every pair of names whose keys differ is ordered by its keys as by its bytes, bytes above 0x7f
// included; names that agree in the key's eight bytes have equal keys.
TEST(NameSortKeyTest, KeysOrderNamesAsTheirBytes)
{
    const std::string names[] = {""s,          "\0"s,        "a"s,         "a\0"s,       "ab"s,        "abcdefgh"s,
                                 "abcdefghi"s, "abcdefgz"s,  "b"s,         "\x7f"s,      "\x80"s,      "\xff"s,
                                 "\xff\xff"s,  "z\x01"s,     "z\xfe"s,     "zzzzzzzzz"s};
    for (const std::string& a : names) {
        for (const std::string& b : names) {
            const uint64_t ka = NameSortKey::at(a, 0);
            const uint64_t kb = NameSortKey::at(b, 0);
            EXPECT_EQ(ka == kb, firstEight(a) == firstEight(b)) << testing::PrintToString(a) << " " << testing::PrintToString(b);
            if (ka != kb) {
                EXPECT_EQ(ka < kb, a < b) << testing::PrintToString(a) << " " << testing::PrintToString(b);
            }
        }
    }
}

TEST(NameSortKeyTest, AnOffsetReadsTheBytesAfterItAndPastTheEndGivesZero)
{
    EXPECT_EQ(NameSortKey::at("shared-prefix:\x01\x02", 14), 0x0102000000000000u);
    EXPECT_EQ(NameSortKey::at("abc", 3), 0u);
    EXPECT_EQ(NameSortKey::at("abc", 9), 0u);
    EXPECT_EQ(NameSortKey::of(QByteArray("\xff\x00\x01", 3)), 0xff00010000000000u);
}

} // namespace
