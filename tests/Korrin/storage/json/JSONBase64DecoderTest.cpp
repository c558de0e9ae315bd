#include "support/QtPrintTo.h"

#include "JSONBase64Decoder_p.h"

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <string_view>

using namespace Korrin;

namespace {

std::string_view view(const QByteArray& text)
{
    return std::string_view(text.constData(), size_t(text.size()));
}

QByteArray decoded(const QByteArray& text, QByteArray buffer = QByteArray())
{
    JSONBase64Decoder::decode(view(text), buffer);
    return buffer;
}

// Every text decodes to the bytes QByteArray::fromBase64 gives, null or empty alike: canonical texts,
// odd padding, characters outside the alphabet, padding inside, and texts of every length up to a few
// groups, decoded into a fresh array and into buffers left by other values.
TEST(JSONBase64DecoderTest, EveryTextDecodesAsQtDecodesIt)
{
    QList<QByteArray> texts{"", "=", "==", "====", "Q", "QQ", "QQ=", "QQ==", "QQ===", "QUI", "QUI=", "QUJD", "QR==",
                            "QUJ=", "Q===", "QQ==QQ==", "QQ=A", "QU=D", " QUJD", "QUJD ", "QU JD", "QUJD\n", "QU\nJD",
                            "QUJD-_", "-_-_", "QUJD\xc3\xa9", QByteArray("QU\0JD", 5), "////", "++++", "AAAA", "AAAAAA==",
                            "QUJDRA==", "QUJDREU=", "QUJDREVG", "AAAABgBOAG8AdABl", "A Q\xc3\xa9I=D\0=="};
    QRandomGenerator random(7);
    for (int size = 0; size <= 40; ++size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& b : bytes)
            b = char(random.bounded(256));
        texts.append(bytes.toBase64());
        texts.append(bytes.toBase64(QByteArray::OmitTrailingEquals));
    }
    QByteArray large(200000, Qt::Uninitialized);
    for (char& b : large)
        b = char(random.bounded(256));
    texts.append(large.toBase64());
    const QList<QByteArray> buffers{QByteArray(), QByteArray(""), QByteArray(1, 'x'), QByteArray(3, 'x'),
                                    QByteArray(64, 'x')};
    for (const QByteArray& text : std::as_const(texts)) {
        SCOPED_TRACE(text.left(40).toStdString());
        const QByteArray expected = QByteArray::fromBase64(text);
        for (const QByteArray& buffer : buffers) {
            QByteArray own = buffer;
            own.detach();
            const QByteArray got = decoded(text, std::move(own));
            EXPECT_EQ(got, expected);
            EXPECT_EQ(got.isNull(), expected.isNull());
        }
    }
}

// A buffer that another array still holds keeps its bytes: the decoded value goes elsewhere.
TEST(JSONBase64DecoderTest, ABufferHeldElsewhereKeepsItsBytes)
{
    QByteArray buffer = QByteArray::fromHex("01020304");
    const QByteArray held = buffer;
    JSONBase64Decoder::decode("BQYHCA==", buffer);
    EXPECT_EQ(buffer.toHex(), "05060708");
    EXPECT_EQ(held.toHex(), "01020304");
}

} // namespace
