#pragma once

// Builds expected wire bytes field by field, independently of the bundle writer: little-endian numbers,
// byte strings as a 32-bit length, the bytes and zero padding to a multiple of 4.

#include "protocol/MessageObject.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

class WireBuilder
{
public:
    WireBuilder& u32(uint32_t value) { return append(&value, sizeof value); }
    WireBuilder& i32(int32_t value) { return append(&value, sizeof value); }
    WireBuilder& u64(uint64_t value) { return append(&value, sizeof value); }
    WireBuilder& i64(int64_t value) { return append(&value, sizeof value); }
    WireBuilder& str(const QByteArray& bytes)
    {
        u32(uint32_t(bytes.size()));
        m_bytes += bytes;
        m_bytes += QByteArray((4 - bytes.size() % 4) % 4, '\0');
        return *this;
    }

    const QByteArray& bytes() const { return m_bytes; }
    QByteArray hex() const { return m_bytes.toHex(); }

private:
    WireBuilder& append(const void* data, size_t n)
    {
        m_bytes.append(static_cast<const char*>(data), int(n));
        return *this;
    }

    QByteArray m_bytes;
};

namespace WireTest {

inline QByteArray encode(const Korrin::MessageObject& message)
{
    Brisko::BundleCore bundle;
    Korrin::MessageWriter writer(bundle, nullptr, 0);
    message.write(writer);
    return bundle.bytes();
}

// Reads the identifier, then the fields into message.
inline void decodeInto(Korrin::MessageObject& message, const QByteArray& bytes)
{
    const Brisko::BundleCore bundle(bytes);
    Korrin::MessageReader reader(bundle, nullptr, 0);
    reader.readMessageType();
    message.read(reader);
    if (!reader.atEnd())
        throw std::logic_error("message left bytes unread");
}

// Encodes message and compares with expected, then decodes expected into blank (a fresh message, or one
// prepared as its channel would) and checks that it encodes to the same bytes again.
template <typename M>
void expectGolden(const M& message, const QByteArray& expected, M blank = M())
{
    EXPECT_EQ(encode(message).toHex(' '), expected.toHex(' '));
    decodeInto(blank, expected);
    EXPECT_EQ(encode(blank).toHex(' '), expected.toHex(' '));
}

// The text of the exception that fn throws, of type E; fails the test when fn throws nothing or another type.
template <typename E>
std::string thrownText(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
        return {};
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

// Every cut of a valid encoding inside its fields must fail with std::out_of_range.
template <typename M>
void expectEveryTruncationRefused(const QByteArray& bytes)
{
    for (int size = 4; size < bytes.size(); size += 4) {
        M message;
        EXPECT_THROW(decodeInto(message, bytes.left(size)), std::out_of_range) << "cut at " << size;
    }
}

} // namespace WireTest
