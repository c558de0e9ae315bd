// Hands arbitrary value bytes to the type registry's readers, as attribute values arrive from peers. The first
// byte picks the type id, the second what reads it: the registry's variant reader, the class it creates for
// the id, or any attribute class (the cross-reads). A value that reads is written back, read again and
// written again; the two writes must be equal. Any crash, sanitizer report, read that fails after changing
// the attribute or unstable re-encoding is a finding.
//
// BREVIA_FUZZ_WRITE_SEEDS=<dir> fuzz_type_registry_values -runs=0 writes the seed corpus into <dir>.

#include "FuzzSeeds.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "ferrow/Color.h"
#include "ferrow/TimeStamp.h"
#include "ostrel/AttributeContainerBase.h"
#include "ostrel/AttributeT.h"
#include "ostrel/EnumNames.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QVariant>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <stdexcept>

namespace {

using Brisko::BundleCore;
using Brisko::BundleReaderCore;
using Brisko::BundleWriterCore;
using Brisko::TypeRegistry;
using Ostrel::Attribute;
using Ostrel::AttributeT;

enum class Served : int32_t { Unknown = 0, Stored = 1, Missing = 2, Pending = -7 };

const Ostrel::EnumNames& servedNames()
{
    static const Ostrel::EnumNames names{{"unknown", 0}, {"stored", 1}, {"missing", 2}, {"pending", -7}};
    return names;
}

// A custom text type: at most kLabelMax bytes, cut at a character boundary when written.
constexpr uint32_t kLabelId = 0xFFFFFF;
constexpr uint32_t kLabelMax = 64;

class Label : public AttributeT<QString>
{
public:
    using AttributeT<QString>::AttributeT;
};

constexpr uint32_t kVector = 0x1000000;

// Every id the registry's table names, built-in, variant-only and vector forms, and the custom one.
constexpr std::array<uint32_t, 23> kIds = {
    1,  2,  3,  9,  11, 16, 17, 34, 35, 47, 48, 49, 50, 51, 52, 53, kLabelId,
    kVector | 3, kVector | 9, kVector | 11, kVector | 17, kVector | 48, kVector | 53};

// Byte 0 past the table: the next four bytes are a raw id (mostly unknown ones).
constexpr uint8_t kRawId = 0xFF;

enum class Target : uint8_t {
    Variant,
    Created, // the class the registry creates for the id
    Bool,
    Color,
    Float,
    Int,
    UInt,
    Long,
    ULong,
    Stamp,
    Text,
    Enum,
    EnumIntegers, // an enumeration that accepts any integer
    CustomLabel,
    Count
};

void require(bool condition)
{
    if (!condition)
        std::abort();
}

const TypeRegistry& registry()
{
    static const TypeRegistry instance = [] {
        TypeRegistry r;
        r.registerCustomType<Label>(
            kLabelId,
            [](const Attribute* a, uint32_t& typeId, uint32_t& extra) -> TypeRegistry::Writer {
                typeId = kLabelId;
                extra = 0;
                const auto* label = static_cast<const Label*>(a);
                return [label](BundleWriterCore& w) { w.writeTruncated(label->value(Attribute::CURRENT_LAYER), kLabelMax); };
            },
            [](Attribute* a) -> TypeRegistry::Reader {
                auto* label = dynamic_cast<Label*>(a);
                if (!label)
                    return {};
                return [label](BundleReaderCore& r) {
                    QString text;
                    r.readString(text, kLabelMax);
                    label->setValue(text, Attribute::EXPLICIT);
                };
            },
            0);
        return r;
    }();
    return instance;
}

std::unique_ptr<Attribute> makeAttribute(Target target, uint32_t id)
{
    switch (target) {
    case Target::Created: return registry().createAttribute(id);
    case Target::Bool: return std::make_unique<AttributeT<bool>>(nullptr, "b");
    case Target::Color: return std::make_unique<AttributeT<Ferrow::Color>>(nullptr, "c");
    case Target::Float: return std::make_unique<AttributeT<float>>(nullptr, "f");
    case Target::Int: return std::make_unique<AttributeT<int>>(nullptr, "i");
    case Target::UInt: return std::make_unique<AttributeT<unsigned int>>(nullptr, "u");
    case Target::Long: return std::make_unique<AttributeT<long>>(nullptr, "l");
    case Target::ULong: return std::make_unique<AttributeT<unsigned long>>(nullptr, "ul");
    case Target::Stamp: return std::make_unique<AttributeT<Ferrow::TimeStamp>>(nullptr, "t");
    case Target::Text: return std::make_unique<AttributeT<QString>>(nullptr, "s");
    case Target::Enum:
    case Target::EnumIntegers: {
        auto e = std::make_unique<AttributeT<Served>>(nullptr, "server-state", Served::Unknown, &servedNames());
        e->setAcceptsIntegers(target == Target::EnumIntegers);
        return e;
    }
    case Target::CustomLabel: return std::make_unique<Label>(nullptr, "label");
    case Target::Variant:
    case Target::Count: break;
    }
    return nullptr;
}

// Forms that start with a 4-byte length: a failed read may have consumed that length.
bool isTextForm(uint32_t id)
{
    return id == 35 || id == 51 || id == kLabelId;
}

void requireFailedReadChangedNothing(const BundleReaderCore& reader, uint32_t id)
{
    require(reader.offset() == 0 || (isTextForm(id) && reader.offset() == 4));
}

QByteArray writeAttribute(const Attribute& attribute, uint32_t& typeId)
{
    const TypeRegistry::Serializer serializer = registry().createSerializer(&attribute);
    require(bool(serializer)); // every class read here is one the registry writes
    typeId = serializer.typeId;
    BundleCore bundle;
    BundleWriterCore writer(bundle);
    serializer.write(writer);
    return bundle.bytes();
}

// Reads a written value into a fresh attribute of the same target; it must use every byte.
QByteArray rewriteAttribute(Target target, uint32_t createdId, uint32_t typeId, const QByteArray& written)
{
    std::unique_ptr<Attribute> again = makeAttribute(target, createdId);
    const TypeRegistry::Reader reader = registry().createDeserializer(typeId, again.get());
    require(bool(reader)); // a class reads the id it writes
    const BundleCore bundle(written);
    BundleReaderCore r(bundle);
    try {
        reader(r);
    } catch (const std::out_of_range&) {
        std::abort(); // what a writer produced must read back
    }
    require(r.atEnd());
    // Vector containers keep their elements without value layers; every other attribute holds what it read
    // on the explicit layer.
    require(dynamic_cast<const Ostrel::AttributeContainerBase*>(again.get())
            || again->isValueDefinedOnLayer(Attribute::EXPLICIT));
    uint32_t secondId = 0;
    const QByteArray second = writeAttribute(*again, secondId);
    require(secondId == typeId);
    return second;
}

void fuzzAttribute(Target target, uint32_t id, const BundleCore& bundle)
{
    std::unique_ptr<Attribute> attribute = makeAttribute(target, id);
    if (!attribute)
        return; // no class for this id
    const TypeRegistry::Reader reader = registry().createDeserializer(id, attribute.get());
    if (!reader)
        return; // the class does not take this byte form
    BundleReaderCore r(bundle);
    try {
        reader(r);
    } catch (const std::out_of_range&) {
        requireFailedReadChangedNothing(r, id);
        require(!attribute->isValueDefinedOnLayer(Attribute::EXPLICIT));
        return;
    }
    require(r.offset() <= bundle.size());

    uint32_t typeId = 0;
    const QByteArray first = writeAttribute(*attribute, typeId);
    // Fixed forms written under the id they were read as are the bytes read (bool and enumerations
    // normalise; text is re-encoded).
    const bool exactForm = typeId == id && !isTextForm(id) && id != 1 && target != Target::Enum
        && target != Target::EnumIntegers;
    if (exactForm) {
        require(r.offset() == uint32_t(first.size()));
        require(first == bundle.bytes().left(first.size()));
    }
    const uint32_t createdId = target == Target::Created ? id : 0;
    require(rewriteAttribute(target, createdId, typeId, first) == first);
}

QByteArray writeVariant(const TypeRegistry::VariantWriter& writer, const QVariant& value)
{
    BundleCore bundle;
    BundleWriterCore w(bundle);
    try {
        writer(w, value);
    } catch (const std::invalid_argument&) {
        std::abort(); // a value the reader made must write
    }
    return bundle.bytes();
}

void fuzzVariant(uint32_t id, const BundleCore& bundle)
{
    const TypeRegistry::VariantReader reader = registry().createVariantDeserializer(id);
    if (!reader)
        return;
    const TypeRegistry::VariantWriter writer = registry().createVariantSerializer(id);
    require(bool(writer)); // every id that reads a variant writes one
    BundleReaderCore r(bundle);
    QVariant value;
    try {
        value = reader(r);
    } catch (const std::out_of_range&) {
        requireFailedReadChangedNothing(r, id);
        return;
    }
    const QByteArray first = writeVariant(writer, value);
    // Integer forms keep every bit; floats go through six-digit text, bool normalises, text re-encodes.
    if (id == 9 || id == 11 || id == 16 || id == 34 || id == 47 || id == 52)
        require(first == bundle.bytes().left(first.size()) && r.offset() == uint32_t(first.size()));

    const BundleCore again(first);
    BundleReaderCore r2(again);
    QVariant reread;
    try {
        reread = reader(r2);
    } catch (const std::out_of_range&) {
        std::abort();
    }
    require(r2.atEnd());
    require(writeVariant(writer, reread) == first);
}

// ---- seed corpus ----

QByteArray seed(uint32_t id, Target target, const QByteArray& value)
{
    QByteArray bytes;
    for (size_t i = 0; i < kIds.size(); ++i) {
        if (kIds[i] == id)
            bytes.append(char(i));
    }
    bytes.append(char(target));
    return bytes + value;
}

QByteArray written(const Attribute& attribute)
{
    uint32_t typeId = 0;
    return writeAttribute(attribute, typeId);
}

QByteArray writtenVariant(uint32_t id, const QVariant& value)
{
    return writeVariant(registry().createVariantSerializer(id), value);
}

void writeSeeds(const QString& dir)
{
    QDir().mkpath(dir);
    const auto save = [&](const char* name, const QByteArray& bytes) {
        QFile file(QDir(dir).filePath(QString::fromLatin1(name)));
        require(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    };
    save("bool_true", seed(1, Target::Created, written(AttributeT<bool>(nullptr, "b", true))));
    save("colour", seed(2, Target::Created, written(AttributeT<Ferrow::Color>(nullptr, "c", Ferrow::Color(1.0f, 0.5f, 0.25f, 0.75f)))));
    save("premultiplied_into_colour", seed(48, Target::Color, written(AttributeT<Ferrow::Color>(nullptr, "c", Ferrow::Color(0.25f, 0.0f, 0.5f, 0.5f)))));
    save("float", seed(3, Target::Created, written(AttributeT<float>(nullptr, "f", -2.5f))));
    save("int_into_enum", seed(9, Target::Enum, written(AttributeT<int>(nullptr, "i", -7))));
    save("long", seed(11, Target::Created, written(AttributeT<long>(nullptr, "l", 0x0102030405060708L))));
    save("time_stamp", seed(34, Target::Stamp, written(AttributeT<Ferrow::TimeStamp>(nullptr, "t", Ferrow::TimeStamp::fromSecondsI(1700000000)))));
    save("text", seed(35, Target::Created, written(AttributeT<QString>(nullptr, "s", QStringLiteral("Grüße, canvas")))));
    save("asset_hash", seed(51, Target::Text, written(AttributeT<QString>(nullptr, "a", QStringLiteral("af1349b9f5f9a1a6a0404dea36dcc949")))));
    save("enum_unsigned", seed(47, Target::Enum, written(AttributeT<unsigned int>(nullptr, "u", 2u))));
    save("custom_label", seed(kLabelId, Target::CustomLabel, written(Label(nullptr, "label", QStringLiteral("layer one")))));
    save("variant_size_int", seed(52, Target::Variant, writtenVariant(52, QStringLiteral("(640,-480)"))));
    save("variant_location", seed(49, Target::Variant, writtenVariant(49, QStringLiteral("(1.5,-2.25)"))));
    save("variant_bezier_node", seed(53, Target::Variant, writtenVariant(53, QStringLiteral("(1,2,3,4,5,6,7,8,9)"))));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSeeds::writeWhenAsked(writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    size_t header = 2;
    uint32_t id = 0;
    if (data[0] == kRawId) {
        if (size < 6)
            return 0;
        id = uint32_t(data[2]) | uint32_t(data[3]) << 8 | uint32_t(data[4]) << 16 | uint32_t(data[5]) << 24;
        header = 6;
    } else {
        id = kIds[data[0] % kIds.size()];
    }
    const auto target = Target(data[1] % uint8_t(Target::Count));
    const BundleCore bundle(QByteArray(reinterpret_cast<const char*>(data + header), int(size - header)));
    if (target == Target::Variant)
        fuzzVariant(id, bundle);
    else
        fuzzAttribute(target, id, bundle);
    return 0;
}
