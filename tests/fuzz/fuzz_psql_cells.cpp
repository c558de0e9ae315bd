// Hands arbitrary node-table cell texts to the PostgreSQL store's column decoder, as a damaged or
// hand-edited database returns them. The first byte picks the value type; the rest is the cell of a
// text-typed column (the Qt driver gives such a cell as a text variant). The decoder must give the
// same outcome as the registry's conversion of that variant (bytes, element count, or the same
// exception); any difference, crash or sanitizer report is a finding.
//
// BREVIA_FUZZ_WRITE_SEEDS=<dir> fuzz_psql_cells -runs=0 writes the seed corpus into <dir>.

#include "FuzzSeeds.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "brisko/ValueTypeId.h"
#include "sql/PsqlArrayText.h"
#include "sql/PsqlColumnDecoder.h"
#include "sql/SqlCompositeValues.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

namespace Id = Brisko::ValueTypeId;

constexpr uint32_t kTextColumn = 25;

const uint32_t kTypes[] = {Id::Text,
                           Id::Asset,
                           Id::Int32,
                           Id::Int64,
                           Id::Float,
                           Id::Bool,
                           Id::Color,
                           Id::Vector2f,
                           Id::Size2i,
                           Id::UInt64,
                           Id::BezierNode,
                           Id::vectorOf(Id::Float),
                           Id::vectorOf(Id::Int32),
                           Id::vectorOf(Id::Int64),
                           Id::vectorOf(Id::Text),
                           Id::vectorOf(Id::Color),
                           Id::vectorOf(Id::Vector2f),
                           Id::vectorOf(Id::BezierNode)};

struct Outcome {
    std::string result;
    QByteArray bytes;
    uint32_t count = 0;
};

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

const Brisko::TypeRegistry& registry()
{
    static const Brisko::TypeRegistry conversions = [] {
        Brisko::TypeRegistry made;
        Korrin::registerSqlCompositeValues(made);
        return made;
    }();
    return conversions;
}

Outcome throughTheVariant(uint32_t typeId, const QString& cell)
{
    const bool vector = (typeId & Id::VectorFlag) != 0;
    const uint32_t element = typeId & 0xFFFFFF;
    const Brisko::TypeRegistry::VariantWriter write = registry().createVariantSerializer(element);
    return capture([&](Brisko::BundleWriterCore& writer) {
        if (!vector) {
            write(writer, cell);
            return Outcome{"read", {}, 0};
        }
        if (cell.size() < 2)
            return Outcome{"skipped", {}, 0};
        const auto elements =
            Korrin::PsqlArrayText::elements(cell, element == Id::Float || element == Id::Int32 || element == Id::Int64);
        if (!elements)
            return Outcome{"stopped", {}, 0};
        for (const QString& item : *elements)
            write(writer, item);
        return Outcome{"read", {}, uint32_t(elements->size())};
    });
}

Outcome throughTheDecoder(uint32_t typeId, std::string_view text)
{
    const Korrin::PsqlColumnDecoder decoder(registry(), typeId, kTextColumn);
    return capture([&](Brisko::BundleWriterCore& writer) {
        if (!(typeId & Id::VectorFlag)) {
            decoder.appendValue(text, writer);
            return Outcome{"read", {}, 0};
        }
        const Korrin::PsqlColumnDecoder::Elements elements = decoder.appendElements(text, writer);
        static const char* const names[] = {"skipped", "stopped", "read"};
        return Outcome{names[elements.status], {}, elements.count};
    });
}

void writeSeeds(const QString& dir)
{
    QDir().mkpath(dir);
    const QByteArray seeds[] = {
        QByteArray(1, char(0)) + "plain text",
        QByteArray(1, char(4)) + "0.1",
        QByteArray(1, char(6)) + "(0.1,0.2,0.3,1)",
        QByteArray(1, char(7)) + "( 1 , 2x)",
        QByteArray(1, char(11)) + "{1,,NaN,1e999,-0}",
        QByteArray(1, char(14)) + "{a,\"b c\",\"q\\\"uote\",\"back\\\\slash\"}",
        QByteArray(1, char(15)) + "{\"(1,0,0,1)\",\"(0.5,0.5,0.5,0.5)\"}",
        QByteArray(1, char(16)) + "{\"(1,2)\",\"(3",
    };
    int n = 0;
    for (const QByteArray& seed : seeds) {
        QFile file(dir + QStringLiteral("/seed%1").arg(n++));
        if (file.open(QIODevice::WriteOnly))
            file.write(seed);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSeeds::writeWhenAsked(writeSeeds);
    if (size == 0)
        return 0;
    const uint32_t typeId = kTypes[data[0] % (sizeof(kTypes) / sizeof(kTypes[0]))];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The driver hands over the cell as text decoded from UTF-8, so the cell must not hold a NUL.
    if (text.find('\0') != std::string_view::npos)
        return 0;
    const Outcome expected = throughTheVariant(typeId, QString::fromUtf8(text.data(), int(text.size())));
    const Outcome decoded = throughTheDecoder(typeId, text);
    if (decoded.result != expected.result || decoded.bytes != expected.bytes || decoded.count != expected.count)
        abort();
    return 0;
}
