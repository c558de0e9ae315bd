/*
 * Checks the conversions between enum values and their text for document states, password types
 * and connection states. Document states are tested in both directions, password types from value
 * to text and from integer to value, and connection states from value to text. Failure is
 * signalled differently in each group: a null byte array or a cleared flag, an exception, or the
 * text "unknown".
 */
#include "core/DocumentStateNames.h"
#include "core/DocumentPasswordTypeNames.h"
#include "core/ConnectionStateNames.h"

#include "ostrel/EnumNames.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace Korrin;

TEST(StateNamesTest, DocumentStateNamesBothWays)
{
    struct Case {
        DocumentState state;
        const char* name;
    };
    const Case cases[] = {
        {ActiveAutosave, "active_autosave"},
        {DisabledAutosave, "disabled_autosave"},
        {Archived, "archived"},
        {Invalidated, "invalidated"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toStateString(c.state), QByteArray(c.name));
        // The flag starts false here, so a true result must have been written by the parser.
        bool ok = false;
        EXPECT_EQ(toDocumentState(c.name, ok), c.state);
        EXPECT_TRUE(ok) << c.name;
    }
    // Values on both sides of the range are tried, since a check of the upper bound alone would
    // let -1 through.
    EXPECT_TRUE(toStateString(static_cast<DocumentState>(7)).isNull());
    EXPECT_TRUE(toStateString(static_cast<DocumentState>(-1)).isNull());
    EXPECT_EQ(documentStateEnumNames().names().size(), 4u);
}

TEST(StateNamesTest, DocumentStateParsingIsExactAndCaseSensitive)
{
    for (const char* name : {"Archived", "ARCHIVED", "archived ", "", "2", "unknown"}) {
        // Starting from true proves that a failed parse clears the flag. The returned value cannot
        // show failure, because ActiveAutosave is also a valid result.
        bool ok = true;
        EXPECT_EQ(toDocumentState(name, ok), ActiveAutosave) << name;
        EXPECT_FALSE(ok) << name;
    }
}

TEST(StateNamesTest, PasswordTypes)
{
    EXPECT_EQ(toPasswordTypeString(MainPassword), QByteArray("main_password"));
    EXPECT_EQ(toPasswordTypeString(AccessPassword), QByteArray("access_password"));
    EXPECT_TRUE(toPasswordTypeString(static_cast<DocumentPasswordType>(2)).isNull());
    EXPECT_EQ(toPasswordType(0), MainPassword);
    EXPECT_EQ(toPasswordType(1), AccessPassword);
    for (int bad : {2, -1, 1000}) {
        try {
            toPasswordType(bad);
            ADD_FAILURE() << "no exception for " << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Bad password type");
        }
    }
}

TEST(StateNamesTest, ConnectionStateNames)
{
    // The index is the numeric state, so the order of these strings is part of the check. Values 6
    // and 7 expect the fallback text.
    const char* const expected[] = {"uninitialized",
                                    "connecting",
                                    "handshake",
                                    "connected",
                                    "connection_failed_temporary",
                                    "connection_failed_permanent",
                                    "unknown",
                                    "unknown"};
    for (int value = 0; value < 8; ++value)
        EXPECT_STREQ(toConnectionStateString(static_cast<ConnectionState>(value)), expected[value]);
    EXPECT_STREQ(toConnectionStateString(static_cast<ConnectionState>(-1)), "unknown");
}

} // namespace
