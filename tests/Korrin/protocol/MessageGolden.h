#pragma once

// Golden-bytes checks for message classes: encode to the expected bytes, decode them, re-encode equal.

#include "protocol/MessageObject.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageType.h"
#include "protocol/MessageWriter.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <memory>

namespace GoldenBytes {

inline QByteArray encode(const Korrin::MessageObject& message, unsigned int version)
{
    Brisko::BundleCore bundle;
    Korrin::MessageWriter writer(bundle, nullptr, version);
    message.write(writer);
    return bundle.bytes();
}

// Reads the identifier and one message of type M from bytes, requiring that the message ends the bundle.
template <typename M>
M decode(const QByteArray& bytes, unsigned int version)
{
    const Brisko::BundleCore bundle(bytes);
    Korrin::MessageReader reader(bundle, nullptr, version);
    reader.readMessageType();
    M message;
    message.read(reader);
    EXPECT_TRUE(reader.atEnd()) << "message did not consume the whole bundle";
    return message;
}

// Encodes message, compares with the hex text, decodes the bytes and checks the re-encoding is equal.
template <typename M>
M check(const M& message, unsigned int version, const char* expectedHex)
{
    const QByteArray expected = QByteArray::fromHex(expectedHex);
    const QByteArray bytes = encode(message, version);
    EXPECT_EQ(bytes.toHex(' '), expected.toHex(' '));
    const M decoded = decode<M>(expected, version);
    EXPECT_EQ(encode(decoded, version).toHex(' '), expected.toHex(' '));
    return decoded;
}

} // namespace GoldenBytes
