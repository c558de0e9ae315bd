/*
 * Compares two ways of turning a PostgreSQL result cell into serialised bytes: PsqlColumnDecoder
 * on the raw text of a row stream, and the registry's writer on the QVariant of Qt's driver, which
 * serves as the reference. A list of SQL expressions becomes one SELECT that runs once on each
 * path, and the outcomes of a cell must be equal. No expected bytes are written down, so a case
 * checks agreement, not a particular encoding. The tests at the end also check which reading form
 * the decoder picks.
 */
#include "NodeTablesFixture.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "brisko/ValueTypeId.h"
#include "sql/PsqlArrayText.h"
#include "sql/PsqlColumnDecoder.h"
#include "sql/PsqlRowStream.h"
#include "sql/SqlCompositeValues.h"

#include <QSqlQuery>

#include <exception>
#include <string>
#include <vector>

using namespace Korrin;
namespace Id = Brisko::ValueTypeId;

namespace {

// What a cell gave: the serialised bytes (and element count), or how reading it ended.
struct Outcome {
    // "read", "skipped", "stopped", or "throws " with the exception's text, so both paths must
    // also fail with the same message.
    std::string result;
    QByteArray bytes;
    uint32_t count = 0;
    bool operator==(const Outcome& other) const
    {
        return result == other.result && bytes == other.bytes && count == other.count;
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome)
{
    return out << outcome.result << " " << outcome.count << "x" << outcome.bytes.toHex().toStdString();
}

// Runs the write function on a new bundle and adds the bundle's bytes to the outcome it returns.
// On an exception the bytes written so far are dropped, and the message alone is compared.
template <typename F>
Outcome capture(F&& write)
{
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    Outcome outcome;
    try {
        outcome = write(writer);
    } catch (const std::exception& e) {
        return {std::string("throws ") + e.what(), {}, 0};
    }
    outcome.bytes = bundle.bytes();
    return outcome;
}

bool isVector(uint32_t typeId)
{
    // The flag marks an array; the element type is in the low 24 bits.
    return (typeId & Id::VectorFlag) != 0;
}

// The conversion as it was done with the Qt driver's variants: the registry's writer on the cell's
// variant, and for arrays on each element text the array's text form gives.
Outcome throughTheDriver(const Brisko::TypeRegistry& registry, uint32_t typeId, const QVariant& value)
{
    const Brisko::TypeRegistry::VariantWriter write = registry.createVariantSerializer(typeId & 0xFFFFFF);
    return capture([&](Brisko::BundleWriterCore& writer) {
        if (!isVector(typeId)) {
            write(writer, value);
            return Outcome{"read", {}, 0};
        }
        const QString text = value.toString();
        // Fewer than two characters cannot hold both braces. The size counts UTF-16 units, so "Ü"
        // is skipped here although it takes two bytes in UTF-8, and the decoder must agree.
        if (text.size() < 2)
            return Outcome{"skipped", {}, 0};
        const uint32_t element = typeId & 0xFFFFFF;
        // Float, Int32 and Int64 arrays are split at commas. Other types take the quoted elements,
        // so ARRAY['Ü', 'x'], which arrives as {Ü,x}, gives a count of 0.
        const std::optional<QStringList> elements =
            PsqlArrayText::elements(text, element == Id::Float || element == Id::Int32 || element == Id::Int64);
        if (!elements)
            return Outcome{"stopped", {}, 0};
        for (const QString& item : *elements)
            write(writer, item);
        return Outcome{"read", {}, uint32_t(elements->size())};
    });
}

Outcome throughTheDecoder(const PsqlColumnDecoder& decoder, uint32_t typeId, std::string_view text)
{
    return capture([&](Brisko::BundleWriterCore& writer) {
        if (!isVector(typeId)) {
            decoder.appendValue(text, writer);
            return Outcome{"read", {}, 0};
        }
        const PsqlColumnDecoder::Elements elements = decoder.appendElements(text, writer);
        // Indexed by the decoder's status, so the names must stand in the order of the enumerator
        // values.
        static const char* const names[] = {"skipped", "stopped", "read"};
        return Outcome{names[elements.status], {}, elements.count};
    });
}

struct Cell {
    const char* expression; // one SELECT column of the test database
    uint32_t typeId;
};

class PsqlColumnDecoderTest : public NodeTablesFixture {
protected:
    void SetUp() override
    {
        NodeTablesFixture::SetUp();
        // Goes into this fixture's own registry, so a test may replace conversions without
        // touching another test.
        registerSqlCompositeValues(registry);
    }

    // Each cell read through the driver and through the decoder, side by side.
    void expectSameAsTheDriver(const std::vector<Cell>& cells, const Brisko::TypeRegistry& conversions)
    {
        // Cells 0 and true become "SELECT 0, true", so a cell's index is also its column index on
        // both paths.
        QByteArray sql = "SELECT ";
        for (size_t i = 0; i < cells.size(); ++i)
            sql += (i ? ", " : "") + QByteArray(cells[i].expression);
        // Qt ties a database connection to the thread that opened it, so both reads run on the
        // worker. An ASSERT in here leaves the lambda, not the test.
        onWorker(*connection, [&] {
            std::vector<Outcome> expected;
            {
                // The block ends the driver's query before the row stream uses the same
                // connection.
                QSqlQuery query(connection->database());
                ASSERT_TRUE(query.exec(QString::fromUtf8(sql))) << sql.constData();
                ASSERT_TRUE(query.next());
                for (size_t i = 0; i < cells.size(); ++i)
                    expected.push_back(throughTheDriver(conversions, cells[i].typeId, query.value(int(i))));
            }
            PsqlRowStream rows(*connection, sql, {}, "PsqlColumnDecoderTest");
            ASSERT_TRUE(rows.next());
            for (size_t i = 0; i < cells.size(); ++i) {
                // The decoder depends on the column type too: Id::Float is read from real, float8
                // and text columns in these tests.
                const PsqlColumnDecoder decoder(conversions, cells[i].typeId, rows.columnType(int(i)));
                EXPECT_EQ(throughTheDecoder(decoder, cells[i].typeId, rows.text(int(i))), expected[i])
                    << cells[i].expression << " as type " << cells[i].typeId;
            }
            // The end of the rows and an error could both end the loop of a reader, so ok() has to
            // confirm that it was the end.
            EXPECT_FALSE(rows.next());
            EXPECT_TRUE(rows.ok());
        });
    }

    Brisko::TypeRegistry registry;
};

TEST_F(PsqlColumnDecoderTest, SimpleCellsGiveTheBytesOfTheDriversVariants)
{
    // Range ends stand in parentheses because a cast binds tighter than a minus: -2147483648::int
    // would cast 2147483648, which does not fit. '-0' is quoted because a numeric literal would
    // lose the sign. 1.4e-45 and 3.4028235e38 are the smallest and largest positive floats.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through double would
    // change it.
    expectSameAsTheDriver(
        {
            {"'plain'::text", Id::Text},
            {"''::text", Id::Text},
            {"E'it''s \"quoted\" \\\\ back, {x}'::text", Id::Text},
            {"'Ünïcødé ✓'::text", Id::Text},
            {"E'tab\\there'::varchar", Id::Text},
            {"md5('x')::asset", Id::Asset},
            {"12345", Id::Text},
            {"true", Id::Text},
            {"0.5::real", Id::Text},
            {"0", Id::Int32},
            {"(-2147483648)::int", Id::Int32},
            {"2147483647", Id::Int32},
            {"7::smallint", Id::Int32},
            {"'12'::text", Id::Int32},
            {"(-9223372036854775808)::bigint", Id::Int64},
            {"42::int", Id::Int64},
            {"0.1::real", Id::Float},
            {"'NaN'::real", Id::Float},
            {"'Infinity'::real", Id::Float},
            {"'-Infinity'::real", Id::Float},
            {"'-0'::real", Id::Float},
            {"1.4e-45::real", Id::Float},
            {"3.4028235e38::real", Id::Float},
            {"0.1::float8", Id::Float},
            {"1e300::float8", Id::Float},
            {"'0.5'::text", Id::Float},
            {"true", Id::Bool},
            {"false", Id::Bool},
            {"1", Id::Bool},
            {"ROW(0.1, -2.5e7)::vector2f", Id::Vector2f},
            {"ROW(NULL, 1)::vector2f", Id::Vector2f},
            {"ROW('NaN', 'Infinity')::vector2f", Id::Vector2f},
            {"ROW(0.1, 0.2, 0.3, 1)::color", Id::Color},
            {"ROW(1, 0.5, 0.25, 0.5)::color", Id::ColorPMA},
            {"ROW(-1, 2147483647)::sizei", Id::Size2i},
            {"ROW(3, -4)::vector2i", Id::Vector2i},
            {"ROW(1.5, 2.5)::location2f", Id::Location2f},
            {"ROW(640, 480)::sizef", Id::Size2f},
            {"ROW(1, 2, 3, 4, 5, 6, 7, 8, 9.5)::bezier_node", Id::BezierNode},
            {"9007199254740993::bigint", Id::UInt64},
            {"'12345'::text", Id::UInt64},
            {"'abc'::text", Id::Vector2f},
            {"''::text", Id::Vector2f},
            {"'(1)'::text", Id::Color},
            {"'( 1 , 2x)'::text", Id::Vector2f},
        },
        registry);
}

TEST_F(PsqlColumnDecoderTest, ArrayCellsGiveTheElementsOfTheDriversText)
{
    // The server quotes an array element where its text needs it: of the seven in the long text[]
    // 'a' arrives bare and is passed over, so the count is 6. '{x' has no closing brace and ends
    // as stopped; 'x' is too short and is skipped, while 'ab' is long enough and is stopped.
    expectSameAsTheDriver(
        {
            {"ARRAY[ROW(0.1, 0.2, 0.3, 1)::color, ROW(1, 0, 0, 1)::color]", Id::vectorOf(Id::Color)},
            {"'{}'::color[]", Id::vectorOf(Id::ColorPMA)},
            {"ARRAY[ROW(1, 2, 3, 4, 5, 6, 7, 8, 9)::bezier_node]", Id::vectorOf(Id::BezierNode)},
            {"ARRAY[ROW(1, 2)::vector2f, ROW(NULL, 3)::vector2f]", Id::vectorOf(Id::Vector2f)},
            {"ARRAY[0.1, 'NaN', 'Infinity', '-0', 1e-45, 3.4028235e38]::real[]", Id::vectorOf(Id::Float)},
            {"ARRAY[1, NULL, 3]::real[]", Id::vectorOf(Id::Float)},
            {"ARRAY[1, -2, 2147483647]::int[]", Id::vectorOf(Id::Int32)},
            {"ARRAY[1, NULL]::int[]", Id::vectorOf(Id::Int32)},
            {"ARRAY[-9223372036854775808]::bigint[]", Id::vectorOf(Id::Int64)},
            {"'{1,,2}'::text", Id::vectorOf(Id::Int32)},
            {"'{1e999,-1e-99,+5}'::text", Id::vectorOf(Id::Float)},
            {"ARRAY['a', 'b c', 'q\"uote', E'back\\\\slash', 'com,ma', '', 'NULL']::text[]", Id::vectorOf(Id::Text)},
            {"ARRAY['Ü', 'x']::text[]", Id::vectorOf(Id::Text)},
            {"ARRAY[true, false]", Id::vectorOf(Id::Bool)},
            {"'{\"(1,2)\",\"(3'::text", Id::vectorOf(Id::Vector2f)},
            {"'{x'::text", Id::vectorOf(Id::Float)},
            {"'x'::text", Id::vectorOf(Id::Float)},
            {"'ab'::text", Id::vectorOf(Id::Text)},
            {"'Ü'::text", Id::vectorOf(Id::Text)},
            {"'{\"abc\"}'::text", Id::vectorOf(Id::Vector2f)},
        },
        registry);
}

TEST_F(PsqlColumnDecoderTest, ARegistrysOwnConversionIsFollowed)
{
    // Replaced conversions and ids the store does not know are read through the variant.
    registry.setVariantSerializer(Id::Text, [](Brisko::BundleWriterCore& writer, const QVariant& value) {
        // 'lower' must come out as LOWER, which a decoder that copies the text would miss.
        writer.write(value.toString().toUpper());
    });
    registry.setVariantSerializer(Id::Color, [](Brisko::BundleWriterCore& writer, const QVariant& value) {
        // Writes the length of the cell's text: (1,0,0,1) gives 9.
        writer.write(uint32_t(value.toString().size()));
    });
    registry.setVariantSerializer(77, [](Brisko::BundleWriterCore& writer, const QVariant& value) {
        writer.write(uint32_t(value.toInt() * 2));
    });
    expectSameAsTheDriver({{"'lower'::text", Id::Text},
                           {"ARRAY['a', 'b']::text[]", Id::vectorOf(Id::Text)},
                           {"ROW(1, 0, 0, 1)::color", Id::Color},
                           {"21", 77}},
                          registry);
    // With the conversions from SetUp, Id::Text in column type 25 has the form Text; the replaced
    // conversion must turn it into Variant.
    for (const uint32_t typeId : {uint32_t(Id::Text), uint32_t(Id::Color), 77u})
        EXPECT_EQ(PsqlColumnDecoder(registry, typeId, 25).form(), PsqlColumnDecoder::Form::Variant) << typeId;
}

TEST_F(PsqlColumnDecoderTest, TheStoresValueFormsAreReadInPlace)
{
    using Form = PsqlColumnDecoder::Form;
    // The form follows from both numbers: Id::Text in column type 25 is read as Text, but in 23
    // through the variant. For an array it is the form of the element, so a vector of Float has
    // the form Float. 99999 stands in the range from which the server numbers user-defined types.
    const struct {
        uint32_t typeId;
        uint32_t columnType; // text 25, int4 23, float4 700, bool 16, a composite's own
        Form form;
    } cases[] = {
        {Id::Text, 25, Form::Text},       {Id::Asset, 25, Form::Text},         {Id::Int32, 23, Form::Int32},
        {Id::Float, 700, Form::Float},    {Id::Bool, 16, Form::Bool},          {Id::Int64, 20, Form::Int64},
        {Id::Color, 99999, Form::Floats4}, {Id::Vector2f, 99999, Form::Floats2}, {Id::Size2i, 99999, Form::Ints2},
        {Id::BezierNode, 99999, Form::Floats9}, {Id::vectorOf(Id::Float), 1021, Form::Float},
        {Id::Text, 23, Form::Variant},    {Id::Int32, 25, Form::Variant},      {Id::Color, 23, Form::Variant},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PsqlColumnDecoder(registry, c.typeId, c.columnType).form(), c.form)
            << c.typeId << " in column type " << c.columnType;
}

} // namespace
