/*
 * Compares the compact JSON writer byte for byte with what QJsonDocument produces at run time, so
 * no expected text is stored apart from the empty object and array. The builders supply awkward
 * strings, numbers and nested containers, and the two written() overloads turn an object or array
 * into text. The tests then try values in small containers, everything combined, and strings long
 * enough to make the output grow.
 */
#include "Calloway/rest/CompactJsonWriter.h"

#include "support/QtPrintTo.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Builds a string from raw UTF-16 units, which allows lone surrogates that a string literal cannot
// properly express.
QString units(std::initializer_list<char16_t> list)
{
    QString text;
    for (char16_t unit : list)
        text += QChar(unit);
    return text;
}

// Every ASCII unit, control characters and the escaped ones among them.
QString allAscii()
{
    // Starts at U+0000 and gives 128 units. QString stores its length, so the leading null does
    // not end the text.
    QString text;
    for (char16_t unit = 0; unit < 0x80; ++unit)
        text += QChar(unit);
    return text;
}

QJsonValue trickyStrings()
{
    // The third entry crosses the UTF-8 length limits: U+07FF is the last character of two bytes
    // and U+0800 the first of three.
    return QJsonArray{
        QString(),
        allAscii(),
        QStringLiteral("caf\u00e9 \u20ac \u00ff\u0100\u07ff\u0800\uffff\ufffe"),
        units({0xd83d, 0xde00}),         // a pair: one four-byte character
        units({0xd83d}),                 // a high surrogate at the end
        units({0xd83d, 'x', 0xde00}),    // each half alone
        units({0xde00, 0xd83d}),         // the halves in the wrong order
        units({0xdbff, 0xdfff, 0xd800}), // the last code point, then a lone half
        units({0x0000, 0x001f, 0x007f, 0x0080}),
        QStringLiteral("/ \\/ </script>"),
    };
}

QJsonValue trickyNumbers()
{
    const double inf = std::numeric_limits<double>::infinity();
    // The values sit around points where formatting may change: fractions such as 0.1 against the
    // longer 0.1f, large and small exponents, and the integer limits near 2^53, 2^63 and 2^64. NaN
    // and the infinities have no JSON number form, and Qt writes them as null.
    return QJsonArray{0.0,
                      -0.0,
                      1.0,
                      -1.0,
                      0.1,
                      double(0.1f),
                      double(1234.567f),
                      -double(1e-7f),
                      0.5,
                      1e-4,
                      1e-5,
                      2.5e-5,
                      123456789012.5,
                      1e15,
                      1e16,
                      1e17,
                      4.5e15,
                      9007199254740991.0,
                      9007199254740992.0,
                      -9007199254740992.0,
                      18014398509481984.0,
                      12345678901234567890.0,
                      1e19,
                      -1.8e19,
                      18446744073709549568.0, // the largest double below 2^64
                      18446744073709551616.0,
                      9223372036854775808.0,
                      1e20,
                      1e21,
                      -1e22,
                      1e100,
                      1e300,
                      std::numeric_limits<double>::max(),
                      std::numeric_limits<double>::lowest(),
                      std::numeric_limits<double>::min(),
                      std::numeric_limits<double>::denorm_min(),
                      double(std::numeric_limits<float>::max()),
                      std::nan(""),
                      inf,
                      -inf,
                      QJsonValue(qint64(1) << 60),
                      QJsonValue(-(qint64(1) << 62)),
                      QJsonValue(std::numeric_limits<qint64>::max()),
                      QJsonValue(std::numeric_limits<qint64>::min()),
                      QJsonValue(std::numeric_limits<int>::min()),
                      QJsonValue(42)};
}

QJsonObject nested()
{
    // The undefined value is placed in an array because QJsonObject drops a key that is given one.
    // The last keys test order: Z (0x5A) sorts before a (0x61), and that before U+00E9.
    return QJsonObject{
        {QStringLiteral("empty_object"), QJsonObject{}},
        {QStringLiteral("empty_array"), QJsonArray{}},
        {QStringLiteral("nested"),
         QJsonArray{QJsonArray{}, QJsonObject{{QStringLiteral("a"), QJsonArray{QJsonObject{}, QJsonValue()}}},
                    QJsonArray{QJsonArray{QJsonArray{true, false}}}}},
        {QStringLiteral("null"), QJsonValue()},
        {QStringLiteral("undefined_in_array"), QJsonArray{QJsonValue(QJsonValue::Undefined)}},
        {QStringLiteral("bool"), true},
        {QString(), QStringLiteral("empty key")},
        {allAscii(), QStringLiteral("key of every ASCII unit")},
        {units({0xd83d, 0xde00, 0xd800}), QStringLiteral("key with a pair and a lone half")},
        {QStringLiteral("Z"), 1},
        {QStringLiteral("a"), 2},
        {QStringLiteral("\u00e9"), 3},
    };
}

QByteArray written(const QJsonObject& object)
{
    // The writer must append to text that is already there. The prefix is checked before its 6
    // bytes are cut off, since mid(6) alone would hide damage to it.
    QByteArray text("prefix");
    Calloway::CompactJsonWriter(text).object(object);
    EXPECT_TRUE(text.startsWith("prefix"));
    return text.mid(6);
}

QByteArray written(const QJsonArray& array)
{
    QByteArray text;
    Calloway::CompactJsonWriter(text).array(array);
    return text;
}

TEST(CompactJsonWriterTest, EachTrickyValueIsWrittenAsQtWritesItInAnObjectAndInAnArray)
{
    // The strings come first, so trace index 4, for instance, is the lone high surrogate.
    const QJsonArray table = trickyStrings().toArray() + trickyNumbers().toArray() + QJsonArray{nested()};
    for (int i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        const QJsonObject object{{QStringLiteral("v"), table[i]}};
        EXPECT_EQ(written(object), QJsonDocument(object).toJson(QJsonDocument::Compact));
        const QJsonArray array{table[i]};
        EXPECT_EQ(written(array), QJsonDocument(array).toJson(QJsonDocument::Compact));
    }
}

TEST(CompactJsonWriterTest, WholeObjectsAndArraysOfEveryKindAreWrittenAsQtWritesThem)
{
    // Puts the same material side by side under one object, which also covers separators between
    // members of different kinds.
    const QJsonObject object{{QStringLiteral("strings"), trickyStrings()},
                             {QStringLiteral("numbers"), trickyNumbers()},
                             {QStringLiteral("nested"), nested()}};
    EXPECT_EQ(written(object), QJsonDocument(object).toJson(QJsonDocument::Compact));
    EXPECT_EQ(written(QJsonObject{}), QByteArray("{}"));
    // Ends with two empty containers in a row, so a comma is needed between values that write
    // nothing inside their brackets.
    const QJsonArray array{object, nested(), QJsonArray{}, QJsonObject{}};
    EXPECT_EQ(written(array), QJsonDocument(array).toJson(QJsonDocument::Compact));
    EXPECT_EQ(written(QJsonArray{}), QByteArray("[]"));
}

TEST(CompactJsonWriterTest, LongStringsOfWideCharactersGrowTheTextAsNeeded)
{
    QString text;
    // The output outgrows the input: a pair takes 4 bytes, the euro sign with U+0001 takes 3 + 6,
    // and a quote takes 2. The 8334 units become 25003 bytes before the enclosing quotes.
    for (int i = 0; i < 5000; ++i)
        text += (i % 3 == 0) ? units({0xd83d, 0xde00}) : (i % 3 == 1 ? QStringLiteral("\u20ac\u0001") : QStringLiteral("\""));
    // left(1) cuts the first pair in half, leaving a lone high surrogate between the two long
    // strings. The second long string makes the text grow again after a short one.
    const QJsonArray array{text, text.left(1), text};
    EXPECT_EQ(written(array), QJsonDocument(array).toJson(QJsonDocument::Compact));
}

} // namespace
