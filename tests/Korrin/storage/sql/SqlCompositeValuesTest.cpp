#include "support/PgTestDatabase.h"
#include "SqlTestSupport.h"
#include "support/ThrownText.h"

#include "brisko/BundleCore.h"
#include "brisko/TypeRegistry.h"
#include "brisko/ValueTypeId.h"
#include "ferrow/TemporaryDir.h"
#include "storage/sql/CoreMigrations.h"
#include "sql/PsqlConnection.h"
#include "sql/SqlCompositeValues.h"

#include <QSize>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

using namespace Korrin;
namespace Id = Brisko::ValueTypeId;

namespace {

template <typename T>
QByteArray raw(std::initializer_list<T> values)
{
    const std::vector<T> v(values);
    QByteArray bytes(reinterpret_cast<const char*>(v.data()), int(v.size() * sizeof(T)));
    while (bytes.size() % 4)
        bytes.append('\0');
    return bytes;
}

template <typename T, int N>
QString text(const QByteArray& bytes)
{
    Brisko::BundleCore bundle(bytes);
    Brisko::BundleReaderCore reader(bundle);
    return deserializeX<T, N>(reader).toString();
}

template <typename T, int N>
QByteArray bytes(const QVariant& value)
{
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    serializeX<T, N>(writer, value);
    return bundle.bytes();
}

// Shorthands whose names keep template commas out of the test macros.
QByteArray floats2(const QVariant& v) { return bytes<float, 2>(v); }
QByteArray floats4(const QVariant& v) { return bytes<float, 4>(v); }
QByteArray floats9(const QVariant& v) { return bytes<float, 9>(v); }
QByteArray ints2(const QVariant& v) { return bytes<int32_t, 2>(v); }
QByteArray long1(const QVariant& v) { return bytes<int64_t, 1>(v); }

TEST(SqlCompositeValues, ValuesBecomeCompositeLiteralsWithFullPrecision)
{
    const struct {
        QByteArray value;
        QString (*toText)(const QByteArray&);
        const char* expected;
    } cases[] = {
        {raw<float>({0.5f, 3.f}), text<float, 2>, "(0.5,3)"},
        {raw<float>({1234567.f, 0.1f}), text<float, 2>, "(1234567,0.1)"},
        {raw<float>({1e-7f, -0.f, 16777216.f, std::numeric_limits<float>::max()}), text<float, 4>,
         "(1e-07,-0,16777216,3.4028235e+38)"},
        {raw<float>({0.123456789f, 2.f}), text<float, 2>, "(0.12345679,2)"},
        {raw<int32_t>({-1, std::numeric_limits<int32_t>::max()}), text<int32_t, 2>, "(-1,2147483647)"},
        {raw<int64_t>({7}), text<int64_t, 1>, "7"},
        {raw<int64_t>({std::numeric_limits<int64_t>::min()}), text<int64_t, 1>, "-9223372036854775808"},
        {raw<float>({1, 2, 3, 4, 5, 6, 7, 8, 9.5f}), text<float, 9>, "(1,2,3,4,5,6,7,8,9.5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.toText(c.value), QString::fromLatin1(c.expected));
    }
}

TEST(SqlCompositeValues, LiteralsBecomeTheRawValuesTheirFirstNPartsName)
{
    EXPECT_EQ(floats2(QStringLiteral("(0.5,3)")), (raw<float>({0.5f, 3.f})));
    EXPECT_EQ(floats4(QStringLiteral("(1,2,3,4,5)")), (raw<float>({1, 2, 3, 4})));
    EXPECT_EQ(floats4(QStringLiteral("(1,x,3,4)")), (raw<float>({1, 0, 3, 4})));
    EXPECT_EQ(floats2(QStringLiteral("[0.1,1e-07]")), (raw<float>({0.1f, 1e-7f})));
    EXPECT_EQ(ints2(QStringLiteral("(-5,9)")), (raw<int32_t>({-5, 9})));
    EXPECT_EQ(long1(QStringLiteral("7")), (raw<int64_t>({7})));
    EXPECT_EQ(long1(7), (raw<int64_t>({7})));
    EXPECT_EQ(floats9(QStringLiteral("(1,2,3,4,5,6,7,8,9)")).size(), 36);
}

TEST(SqlCompositeValues, BadLiteralsThrowTheirTexts)
{
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([] { floats4(QStringLiteral("(1,2,3)")); }),
              "serializeX: Wrong number of fields to be converted to f str = 1,2,3");
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([] { long1(QString()); }),
              "serializeX: QVariant is too short to be converted to l");
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([] { ints2(QStringLiteral("(")); }),
              "serializeX: QVariant is too short to be converted to i");
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([] { floats2(QVariant::fromValue(QSize(1, 2))); }),
              "serializeX: Given QVariant can't be converted to f");
}

TEST(SqlCompositeValues, AShortBundleThrowsAndKeepsItsReadPosition)
{
    Brisko::BundleCore bundle(raw<float>({1, 2, 3, 4, 5, 6, 7, 8}));
    Brisko::BundleReaderCore reader(bundle);
    reader.read(4);
    try {
        deserializeX<float, 9>(reader);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "BundleReader::read # tried to read past the end");
    }
    EXPECT_EQ(reader.offset(), 4u);
}

TEST(SqlCompositeValues, TheRegistryGetsTheFormsOfEveryCompositeTypeId)
{
    Brisko::TypeRegistry registry;
    registerSqlCompositeValues(registry);
    const struct {
        uint32_t id;
        QByteArray value;
        const char* text;
    } cases[] = {
        {Id::Color, raw<float>({0.1f, 0.2f, 0.3f, 1}), "(0.1,0.2,0.3,1)"},
        {Id::ColorPMA, raw<float>({0.25f, 0, 0, 0.5f}), "(0.25,0,0,0.5)"},
        {Id::Location2f, raw<float>({1234567.f, -2}), "(1234567,-2)"},
        {Id::Size2f, raw<float>({3, 4}), "(3,4)"},
        {Id::Vector2f, raw<float>({5, 6}), "(5,6)"},
        {Id::Size2i, raw<int32_t>({7, 8}), "(7,8)"},
        {Id::Vector2i, raw<int32_t>({-9, 10}), "(-9,10)"},
        {Id::UInt64, raw<int64_t>({1234567890123}), "1234567890123"},
        {Id::BezierNode, raw<float>({1, 2, 3, 4, 5, 6, 7, 8, 9}), "(1,2,3,4,5,6,7,8,9)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Brisko::BundleCore in(c.value);
        Brisko::BundleReaderCore reader(in);
        const QVariant variant = registry.createVariantDeserializer(c.id)(reader);
        EXPECT_EQ(variant.toString(), QString::fromLatin1(c.text));
        Brisko::BundleCore out;
        Brisko::BundleWriterCore writer(out);
        registry.createVariantSerializer(c.id)(writer, variant);
        EXPECT_EQ(out.bytes(), c.value);
    }
}

// The database's own text of a stored composite value reads back to the very bytes written.
TEST(SqlCompositeValues, ValuesStoredInTheDatabaseReadBackUnchanged)
{
    REQUIRE_POSTGRES();
    PgTestDatabase db;
    Ferrow::TemporaryDir assets;
    PsqlConnection connection;
    ASSERT_TRUE(connection.init(db.settings(), {coreServerMigrationsPsql(assets.path())}));
    const struct {
        const char* type;
        QByteArray value;
        QString (*toText)(const QByteArray&);
        QByteArray (*toBytes)(const QVariant&);
    } cases[] = {
        {"color", raw<float>({0.1f, 1.f / 3, 1e-38f, std::numeric_limits<float>::max()}), text<float, 4>,
         bytes<float, 4>},
        {"vector2f", raw<float>({1234567.f, -0.f}), text<float, 2>, bytes<float, 2>},
        {"sizei", raw<int32_t>({std::numeric_limits<int32_t>::min(), 0}), text<int32_t, 2>, bytes<int32_t, 2>},
        {"bezier_node", raw<float>({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 16777217.f}), text<float, 9>,
         bytes<float, 9>},
        {"bigint", raw<int64_t>({std::numeric_limits<int64_t>::max()}), text<int64_t, 1>, bytes<int64_t, 1>},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const QString literal = c.toText(c.value);
        const QVariant stored = onWorker(connection, [&] {
            QSqlQuery query(connection.database());
            query.prepare(QStringLiteral("SELECT CAST(CAST(? AS %1) AS text)").arg(QLatin1String(c.type)));
            query.addBindValue(literal);
            return query.exec() && query.next() ? query.value(0) : QVariant();
        });
        ASSERT_TRUE(stored.isValid());
        EXPECT_EQ(c.toBytes(stored), c.value) << stored.toString().toStdString();
    }
}

} // namespace
