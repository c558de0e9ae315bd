/*
 * Converts between readable hex text and bytes, and builds the failure message for byte
 * comparisons.
 */
#include "support/GoldenBytes.h"

#include <cctype>
#include <stdexcept>
#include <string>

namespace TestSupport {

QByteArray hexBytes(const char* text)
{
    QByteArray digits;
    for (const char* c = text; *c; ++c) {
        // The cast matters because the character functions are undefined for negative char values.
        if (std::isxdigit(static_cast<unsigned char>(*c)))
            digits += *c;
        else if (!std::isspace(static_cast<unsigned char>(*c)))
            throw std::invalid_argument(std::string("hexBytes # not a hex digit in \"") + text + "\"");
    }
    // fromHex() reports neither bad characters nor an odd count, so both are checked before it.
    if (digits.size() % 2 != 0)
        throw std::invalid_argument(std::string("hexBytes # odd number of hex digits in \"") + text + "\"");
    return QByteArray::fromHex(digits);
}

QByteArray groupedHex(const QByteArray& bytes)
{
    QByteArray out;
    // Six bytes 01 to 06 become "01020304 0506"; mid() shortens the last group.
    for (int i = 0; i < bytes.size(); i += 4) {
        if (i > 0)
            out += ' ';
        out += bytes.mid(i, 4).toHex();
    }
    return out;
}

::testing::AssertionResult bytesEqual(const char* actualExpression, const char* expectedExpression,
                                      const QByteArray& actual, const QByteArray& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    // If one value is the beginning of the other, this stops at the shorter length: sizes 3 and 5
    // report byte 3.
    int first = 0;
    while (first < actual.size() && first < expected.size() && actual[first] == expected[first])
        ++first;
    return ::testing::AssertionFailure()
           << actualExpression << " differs from " << expectedExpression << " at byte " << first << " (sizes "
           << actual.size() << " and " << expected.size() << ")\n  actual:   " << groupedHex(actual).constData()
           << "\n  expected: " << groupedHex(expected).constData();
}

} // namespace TestSupport
