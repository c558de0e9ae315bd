// Drives the text and archive readers of the attribute values with arbitrary text: scalars, 2-vectors,
// locations and sizes, premultiplied colours, Bezier nodes and enumerations. Byte 0 picks the reader, the
// rest is the text. A reader that refuses changes nothing and notifies nobody; a reader that accepts
// leaves the value on the user layer, and what it writes reads back.
//
// BREVIA_FUZZ_WRITE_SEEDS=<dir> fuzz_attribute_texts -runs=0 writes the seed corpus into <dir>.

#include "FuzzSeeds.h"

#include "ferrow/BinaryData.h"
#include "ferrow/ValueTexts.h"
#include "ostrel/Archive.h"
#include "ostrel/ArchiveElement.h"
#include "ostrel/AttributeColorPMA.h"
#include "ostrel/AttributeLocation2f.h"
#include "ostrel/AttributeSizeT.h"
#include "ostrel/AttributeT.h"
#include "ostrel/AttributeVector2T.h"
#include "ostrel/EnumNames.h"
#include "ostrel/Node.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

using Ostrel::Attribute;

enum class Fit : int32_t { Fill = 0, Fit = 1, Stretch = 2, Tile = 3 };

// The table is static because the attributes are given its address; it is built once and outlives
// them all. Its numbers must match the values of Fit.
const Ostrel::EnumNames& fitNames()
{
    static const Ostrel::EnumNames names{{"fill", 0}, {"fit", 1}, {"stretch", 2}, {"tile", 3}};
    return names;
}

// The order is part of the input format: the first byte modulo Count, which is 13, picks the
// reader, so byte 20 selects SizeI (7). Inserting or reordering a value changes what existing
// corpus files test.
enum Reader : uint8_t { Int, Long, Float, Text, VectorF, VectorI, Location, SizeI, Color, ColorText, Bezier, Enum, EnumText, Count };

// Aborts directly instead of using assert, so the checks also hold in builds that define NDEBUG.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

Ostrel::ArchiveElement element(const QString& text)
{
    Ostrel::ArchiveElement e(QStringLiteral("value"));
    e.set(text);
    return e;
}

// An accepted archive text lands on the user layer, and writing that layer gives an element that reads
// again. Exact types (integers) give back the same text; six-digit floats need not near subnormals.
template <typename A>
void archiveReadBack(A& attribute, bool exact = false)
{
    require(attribute.isValueDefinedOnLayer(Attribute::EXPLICIT));
    Ostrel::Archive archive(Ostrel::Archive::LAYER_EXPLICIT);
    const Ostrel::ArchiveElement written = attribute.serialize(archive);
    require(!written.isNull());
    A again(nullptr, "value");
    require(again.deserialize(written));
    Ostrel::Archive second(Ostrel::Archive::LAYER_EXPLICIT);
    // The exact check compares the first written text with the second, not with the input. An
    // input such as "4294967301abc" therefore need not come back as it was typed; only the value
    // that was read from it must be stable.
    require(!exact || again.serialize(second).get() == written.get());
}

// Checks refusals only and returns at once for accepted text. The attribute must be fresh, with
// nothing on its user layer, or the second check would fail for a value that was there before.
template <typename A>
void refusedChangesNothing(A& attribute, bool accepted, int changes)
{
    if (accepted)
        return;
    require(changes == 0);
    require(!attribute.isValueDefinedOnLayer(Attribute::EXPLICIT));
}

void run(Reader reader, const QByteArray& bytes)
{
    // Invalid UTF-8 becomes replacement characters here, so most readers get well-formed text. The
    // Bezier case and the event data in the last case use the raw bytes instead.
    const QString text = QString::fromUtf8(bytes);
    int changes = 0;
    // The lambda refers to changes, which is declared before the switch and so outlives every
    // attribute that holds the listener.
    const auto count = [&changes](Attribute*, int) { ++changes; };
    switch (reader) {
    case Int: {
        Ostrel::AttributeT<int> a(nullptr, "value");
        // This reader may not refuse: any text, even an empty one, has to give a value. The same
        // goes for the other cases that put require around deserialize.
        require(a.deserialize(element(text)));
        archiveReadBack(a, true);
        break;
    }
    case Long: {
        Ostrel::AttributeT<long> a(nullptr, "value");
        require(a.deserialize(element(text)));
        archiveReadBack(a, true);
        break;
    }
    case Float: {
        Ostrel::AttributeT<float> a(nullptr, "value");
        require(a.deserialize(element(text)));
        archiveReadBack(a);
        break;
    }
    case Text: {
        Ostrel::AttributeT<QString> a(nullptr, "value");
        // Text must come through unchanged, with no trimming or other clean-up.
        require(a.deserialize(element(text)) && a.value() == text);
        break;
    }
    case VectorF: {
        Ostrel::AttributeT<Zephrin::Vector2T<float>> a(nullptr, "value");
        require(a.deserialize(element(text)));
        archiveReadBack(a);
        break;
    }
    case VectorI: {
        Ostrel::AttributeT<Zephrin::Vector2T<int>> a(nullptr, "value");
        require(a.deserialize(element(text)));
        archiveReadBack(a, true);
        break;
    }
    case Location: {
        Ostrel::Node host;
        // The start value (1, 2) is there to be recognised after a refusal: a reader that stored
        // the first number before failing on the second would show up.
        Ostrel::AttributeLocation2f a(&host, "location", Zephrin::Vector2T<float>(1, 2));
        a.addListener(count, Attribute::ROLE_CHANGE);
        const bool accepted = a.deserialize(element(text));
        refusedChangesNothing(a, accepted, changes);
        // Two numbers are read but at most one change may be announced, so that listeners never
        // see a location with only one half updated.
        require(changes <= 1);
        if (!accepted)
            require(a.value() == Zephrin::Vector2T<float>(1, 2));
        break;
    }
    case SizeI: {
        Ostrel::Node host;
        // The size has the same rules as the location: a refusal leaves the user layer empty, and
        // accepted text raises at most one change.
        Ostrel::AttributeT<Zephrin::SizeT<int>> a(&host, "size", Zephrin::SizeT<int>(3, 4), "width", "height");
        a.addListener(count, Attribute::ROLE_CHANGE);
        const bool accepted = a.deserialize(element(text));
        refusedChangesNothing(a, accepted, changes);
        require(changes <= 1);
        break;
    }
    case Color: {
        Ostrel::AttributeT<Ferrow::ColorPMA> a(nullptr, "value");
        require(a.deserialize(element(text)));
        archiveReadBack(a);
        break;
    }
    case ColorText: {
        Ostrel::AttributeT<Ferrow::ColorPMA> a(nullptr, "value", Ferrow::ColorPMA(0, 0, 0, 1));
        a.addListener(count, Attribute::ROLE_CHANGE);
        // Unlike deserialize in the Color case, set may turn a text down, so its answer is passed
        // on and a refusal is checked for side effects.
        refusedChangesNothing(a, a.set(text), changes);
        break;
    }
    case Bezier: {
        const Glenmar::BezierNode node = Ferrow::StringUtils::fromString<Glenmar::BezierNode>(bytes);
        const QString written = Ferrow::StringUtils::toString(node);
        // Whatever the input was, a node is written as nine values separated by single spaces.
        // Reading that text back is only required not to crash; its result is not compared.
        require(written.split(QLatin1Char(' ')).size() == 9);
        Ferrow::StringUtils::fromString<Glenmar::BezierNode>(written.toUtf8());
        break;
    }
    case Enum: {
        // Starts from a valid value and with the name table, so a refused text has something it
        // could wrongly change.
        Ostrel::AttributeT<Fit> a(nullptr, "value", Fit::Fit, &fitNames());
        a.addListener(count, Attribute::ROLE_CHANGE);
        refusedChangesNothing(a, a.deserialize(element(text)), changes);
        break;
    }
    // Handles EnumText, the one reader without a case of its own. After the refusal check the raw
    // bytes are also passed in as event data, where no result is checked.
    default: {
        Ostrel::AttributeT<Fit> a(nullptr, "value", Fit::Fit, &fitNames());
        a.addListener(count, Attribute::ROLE_CHANGE);
        refusedChangesNothing(a, a.set(text), changes);
        Ferrow::BinaryData data(bytes);
        a.eventProcess("", data);
        break;
    }
    }
}

void writeSeeds(const QString& dir)
{
    QDir().mkpath(dir);
    const auto save = [&](const char* name, Reader reader, const QByteArray& text) {
        QFile file(QDir(dir).filePath(QString::fromLatin1(name)));
        require(file.open(QIODevice::WriteOnly));
        // A seed has the same layout as a fuzz input, with the reader's number as a single byte
        // and then the text: the "int" seed is byte 0 followed by "-42".
        file.write(QByteArray(1, char(reader)) + text);
    };
    save("int", Int, "-42");
    save("long_digits_then_letters", Long, "4294967301abc");
    save("float_six_digits", Float, "1.23457e+06");
    save("vector_float", VectorF, "1.5 -2");
    save("vector_int_word", VectorI, "3 word");
    save("location_tab", Location, " 10\t20 ");
    save("location_three", Location, "1 2 3");
    save("size_int", SizeI, "10.7 -1.5");
    save("color_two", Color, "0.5 0.25");
    save("color_commas", Color, "1,1,1,1");
    save("color_text", ColorText, "#165ad0");
    save("bezier", Bezier, "10 20 1.5 10 20 1.5 10 20 1.5");
    // The two enumeration seeds take different ways in: the number goes through deserialize, the
    // upper-case name through set.
    save("enum_number", Enum, "1");
    save("enum_name", EnumText, "TILE");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // When seeds are requested this call writes them and exits the process, so no fuzzing follows;
    // otherwise it returns and the run goes on.
    FuzzSeeds::writeWhenAsked(writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An empty input has no byte to pick a reader with, and size - 1 below would wrap around. A
    // single byte is fine and gives the chosen reader an empty text.
    if (size == 0)
        return 0;
    run(Reader(data[0] % Count), QByteArray(reinterpret_cast<const char*>(data + 1), int(size - 1)));
    return 0;
}
