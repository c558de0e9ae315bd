#pragma once

#include <QByteArray>

#include <gtest/gtest.h>

namespace TestSupport {

// The bytes written as hex text; blanks between digits are allowed for readability. Throws
// std::invalid_argument on any other character or an odd digit count, so a typing error in an
// expected value fails the test instead of quietly changing the bytes.
QByteArray hexBytes(const char* text);

// The bytes as hex text, grouped by four bytes, as the expected values are written.
QByteArray groupedHex(const QByteArray& bytes);

// A predicate formatter for EXPECT_PRED_FORMAT2: on a difference it names the lengths, the first
// differing offset and both values as grouped hex.
::testing::AssertionResult bytesEqual(const char* actualExpression, const char* expectedExpression,
                                      const QByteArray& actual, const QByteArray& expected);

} // namespace TestSupport

#define EXPECT_BYTES_EQ(actual, expected) EXPECT_PRED_FORMAT2(::TestSupport::bytesEqual, actual, expected)
#define ASSERT_BYTES_EQ(actual, expected) ASSERT_PRED_FORMAT2(::TestSupport::bytesEqual, actual, expected)
