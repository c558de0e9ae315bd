#pragma once

// Golden-bytes checks for message classes: encode to the expected bytes, decode them, re-encode equal.

#include "protocol/MessageObject.h"

#include "support/GoldenBytes.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace MessageGolden {

// The bytes a bundle holds after the message wrote itself, identifier included.
QByteArray encode(const Korrin::MessageObject& message, unsigned int version = 0);

// Reads the identifier, then the fields into message. Throws the reader's error on broken bytes and
// std::logic_error when the message leaves bytes of the bundle unread.
void decodeInto(Korrin::MessageObject& message, const QByteArray& bytes, unsigned int version = 0);

template <typename M>
M decode(const QByteArray& bytes, unsigned int version = 0)
{
    M message;
    decodeInto(message, bytes, version);
    return message;
}

// Encodes message and compares with expected, then decodes expected into blank (a fresh message, or one
// prepared as its channel would) and checks that it encodes to the same bytes again. Returns the decoded one.
template <typename M>
M expectGolden(const M& message, const QByteArray& expected, unsigned int version = 0, M blank = M())
{
    EXPECT_BYTES_EQ(encode(message, version), expected);
    decodeInto(blank, expected, version);
    EXPECT_BYTES_EQ(encode(blank, version), expected);
    return blank;
}

// Every cut of a valid encoding inside its fields must fail with std::out_of_range.
template <typename M>
void expectEveryTruncationRefused(const QByteArray& bytes, unsigned int version = 0)
{
    for (int size = 4; size < bytes.size(); size += 4) {
        M message;
        EXPECT_THROW(decodeInto(message, bytes.left(size), version), std::out_of_range) << "cut at " << size;
    }
}

} // namespace MessageGolden
