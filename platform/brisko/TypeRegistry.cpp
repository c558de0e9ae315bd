/*
 * Maps attribute classes and type ids to the code that turns values into bundle bytes and back.
 * Writing starts from an attribute: its class selects a serializer factory, which reports the type
 * id and returns a writer bound to that attribute. Reading starts from an id: its factory binds a
 * reader to the given attribute, or returns none when the class does not fit. Further tables,
 * keyed by id alone, convert values to and from QVariant. The constructor fills the tables. Bound
 * readers and writers hold raw pointers, so the attribute must outlive them.
 */
#include "brisko/TypeRegistry.h"

#include "brisko/ValueTypeId.h"
#include "brisko/VectorElementForm.h"

#include "ferrow/Color.h"
#include "ferrow/ColorPMA.h"
#include "ferrow/TimeStamp.h"
#include "ostrel/AttributeAsset.h"
#include "ostrel/AttributeColorPMA.h"
#include "ostrel/AttributeEnum.h"
#include "ostrel/AttributeLocation2f.h"
#include "ostrel/AttributeSizeT.h"
#include "ostrel/AttributeT.h"
#include "ostrel/AttributeVector2T.h"
#include "ostrel/AttributeVectorContainer.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstring>
#include <stdexcept>

namespace Brisko {

namespace {

using Ostrel::Attribute;
using Ostrel::AttributeT;
using Color4 = std::array<float, 4>;

// A registered factory in the shared form the registry keeps; an empty one is kept as none.
template <typename F>
std::shared_ptr<const F> shared(F factory)
{
    // Callers test only the pointer, so an empty function must not hide behind a non-null one.
    // Sharing also keeps a factory alive for a caller that holds it while a later registration
    // replaces the entry.
    return factory ? std::make_shared<const F>(std::move(factory)) : nullptr;
}

// The effective value: what the rest of the system sees, without a running transition's in-between steps.
template <typename A>
const typename A::ValueType& effective(const A& attribute)
{
    return attribute.value(Attribute::CURRENT_LAYER);
}

// A serializer factory for class A writing type id `id` with `write(writer, value)`.
template <typename A, typename W>
TypeRegistry::SerializerFactory serializerOf(uint32_t id, W write)
{
    // The id is reported at once, but the value is fetched only when the returned writer runs, so
    // a change made in between is what gets written.
    return [id, write](const Attribute* attribute, uint32_t& typeId, uint32_t& extra) -> TypeRegistry::Writer {
        typeId = id;
        extra = 0;
        // The cast is unchecked: it relies on the factory being looked up by exact class. A class
        // that gets this factory through copySerializer must therefore derive from A.
        const A* typed = static_cast<const A*>(attribute);
        return [typed, write](BundleWriterCore& writer) { write(writer, effective(*typed)); };
    };
}

// Appends to `reader` a reader for attributes of class A (or subclasses), when `attribute` is one.
template <typename A, typename R>
bool bindReader(Attribute* attribute, R read, TypeRegistry::Reader& reader)
{
    // A null attribute fails the cast too. The reader is left untouched on failure, which lets
    // callers chain several classes with || and stop at the first match.
    A* typed = dynamic_cast<A*>(attribute);
    if (!typed)
        return false;
    reader = [typed, read](BundleReaderCore& bundle) { read(*typed, bundle); };
    return true;
}

template <typename A>
void storeExplicit(A& attribute, const typename A::ValueType& value)
{
    // Writers take the value of CURRENT_LAYER, but what is read back is set as EXPLICIT, whatever
    // layer supplied it at the writing end.
    attribute.setValue(value, Attribute::EXPLICIT);
}

Ferrow::Color toColor(const Color4& c)
{
    return Ferrow::Color(c[0], c[1], c[2], c[3]);
}

// Readers of a 32-bit integer (Int32 and UInt32): int and unsigned int attributes take the bits, enumeration
// attributes accept the value only when it is an enumerator (or integers are accepted).
TypeRegistry::Reader int32Reader(Attribute* attribute)
{
    // The Int32 and UInt32 ids share this reader, so the attribute's class and not the id decides
    // the sign: the bytes of -1 become 4294967295 in an unsigned int attribute.
    TypeRegistry::Reader reader;
    if (bindReader<AttributeT<int>>(attribute, [](auto& a, BundleReaderCore& r) { storeExplicit(a, r.readInt32()); }, reader)
        || bindReader<AttributeT<unsigned int>>(attribute, [](auto& a, BundleReaderCore& r) { storeExplicit(a, r.readUInt32()); }, reader))
        return reader;
    if (attribute && dynamic_cast<Ostrel::AttributeEnum*>(attribute)) {
        // An enumeration is bound through the base pointer and set from an int, because its
        // concrete value type is not known here.
        return [attribute](BundleReaderCore& r) { attribute->set(static_cast<int>(r.readInt32()), Attribute::EXPLICIT); };
    }
    return {};
}

// Readers of a 64-bit integer (Int64 and UInt64).
TypeRegistry::Reader int64Reader(Attribute* attribute)
{
    TypeRegistry::Reader reader;
    // As with 32 bits, the class decides how the 8 bytes are taken. A time stamp is rebuilt from
    // the signed raw number that its serializer writes under UInt64.
    if (bindReader<AttributeT<long>>(attribute, [](auto& a, BundleReaderCore& r) { storeExplicit(a, long(r.readInt64())); }, reader)
        || bindReader<AttributeT<unsigned long>>(attribute, [](auto& a, BundleReaderCore& r) { storeExplicit(a, (unsigned long)(r.readUInt64())); }, reader)
        || bindReader<AttributeT<Ferrow::TimeStamp>>(attribute, [](auto& a, BundleReaderCore& r) { storeExplicit(a, Ferrow::TimeStamp(r.readInt64())); }, reader))
        return reader;
    return {};
}

// Makes a factory for one attribute class. When the cast in bindReader fails, the reader stays
// empty, and createDeserializer passes that on as the sign that the id cannot be read into this
// attribute.
template <typename A, typename R>
TypeRegistry::DeserializerFactory readerOf(R read)
{
    return [read](Attribute* attribute) {
        TypeRegistry::Reader reader;
        bindReader<A>(attribute, read, reader);
        return reader;
    };
}

// Used for ids whose values can stand on their own; the caller owns the new attribute through the
// unique_ptr.
template <typename A>
TypeRegistry::Creator creatorOf()
{
    return [] { return std::unique_ptr<Attribute>(new A(nullptr, QByteArray())); };
}

// The form of a two-element value class A (a 2-vector or a tuple): two raw E, first element first. Tuples
// write their current values and read through assignment, which sets both elements on the user layer as
// one change.
template <typename A, typename E, typename Get>
TypeRegistry::SerializerFactory pairSerializer(uint32_t id, Get get)
{
    return [id, get](const Attribute* attribute, uint32_t& typeId, uint32_t& extra) -> TypeRegistry::Writer {
        typeId = id;
        extra = 0;
        const A* typed = static_cast<const A*>(attribute);
        // get returns an array of two 4-byte numbers, so a single fixed-size write of 8 bytes
        // carries both, with no length in front.
        return [typed, get](BundleWriterCore& writer) { writer.write(get(*typed)); };
    };
}

template <typename A, typename E, typename Make>
TypeRegistry::DeserializerFactory pairReader(Make make)
{
    return [make](Attribute* attribute) -> TypeRegistry::Reader {
        A* typed = dynamic_cast<A*>(attribute);
        if (!typed)
            return {};
        // Both elements are read before make is called, so a bundle with fewer than 8 bytes left
        // throws without changing the attribute.
        return [typed, make](BundleReaderCore& reader) { make(*typed, reader.readFixed<std::array<E, 2>>()); };
    };
}

// Colour readers: id 48 (premultiplied) and id 2 (straight) each go into both colour classes, converted
// to the form the attribute holds.
TypeRegistry::DeserializerFactory colorReader(bool premultipliedBytes)
{
    return [premultipliedBytes](Attribute* attribute) -> TypeRegistry::Reader {
        if (auto* pma = dynamic_cast<AttributeT<Ferrow::ColorPMA>*>(attribute)) {
            return [pma, premultipliedBytes](BundleReaderCore& r) {
                // Both forms are four floats, 16 bytes, and nothing in the bytes tells them apart;
                // the flag bound when the factory was made has to.
                const Color4 c = r.readFixed<Color4>();
                storeExplicit(*pma, premultipliedBytes ? Ferrow::ColorPMA(c[0], c[1], c[2], c[3])
                                                       : Ferrow::ColorPMA::fromStraight(toColor(c)));
            };
        }
        if (auto* straight = dynamic_cast<AttributeT<Ferrow::Color>*>(attribute)) {
            return [straight, premultipliedBytes](BundleReaderCore& r) {
                const Color4 c = r.readFixed<Color4>();
                storeExplicit(*straight, premultipliedBytes ? Ferrow::ColorPMA(c[0], c[1], c[2], c[3]).toStraight()
                                                            : toColor(c));
            };
        }
        return {};
    };
}

// ---- variant forms ----

QString numberText(float v)
{
    // Six significant digits do not carry each float exactly: 0.12345678 becomes "0.123457", and
    // writing that text back stores the rounded number.
    return QString::number(double(v), 'g', 6);
}

QString numberText(int32_t v)
{
    return QString::number(v);
}

// The length checks of the variant readers below, without their values.
template <uint32_t N>
void skipFixed(BundleReaderCore& reader)
{
    // The returned address is dropped; the call is there for its range check, which throws when
    // fewer than N bytes are left.
    reader.read(N);
}

void skipByteString(BundleReaderCore& reader)
{
    // The limit is the one the text reader uses, so both accept and refuse the same lengths.
    uint32_t length = 0;
    reader.readByteString(length, UINT32_MAX);
}

// N raw values of T as "(a,b,...)".
template <typename T, int N>
QVariant readComposite(BundleReaderCore& reader)
{
    // One read covers the whole value, so short input throws before any part is formatted. The 8
    // bytes of the floats 1 and 2.5 give "(1,2.5)".
    const char* bytes = reader.read(uint32_t(sizeof(T) * N));
    QStringList parts;
    for (int i = 0; i < N; ++i) {
        T v;
        // Copied out because an address inside the bundle need not be aligned for T.
        std::memcpy(&v, bytes + i * sizeof(T), sizeof(T));
        parts.append(numberText(v));
    }
    return QString(QLatin1Char('(') + parts.join(QLatin1Char(',')) + QLatin1Char(')'));
}

template <typename T>
T numberFromText(const QString& text)
{
    // A part that does not parse, such as "1.5" taken as an int, gives 0 from Qt and raises no
    // error here.
    if constexpr (std::is_same_v<T, float>)
        return text.toFloat();
    else
        return text.toInt();
}

// "(a,b,...)" to N raw values of T; the parentheses are dropped untested, missing parts are an error.
template <typename T, int N>
void writeComposite(BundleWriterCore& writer, const QVariant& value)
{
    const char* name = std::is_same_v<T, float> ? "f" : "i";
    if (!value.canConvert<QString>())
        throw std::invalid_argument(std::string("serializeX: Given QVariant can't be converted to ") + name);
    const QString text = value.toString();
    // Two characters are the least that can be stripped. "()" gets past this test but fails the
    // next one, as splitting the empty rest gives a single part.
    if (text.size() < 2)
        throw std::invalid_argument(std::string("serializeX: QVariant is too short to be converted to ") + name);
    const QStringList parts = text.mid(1, text.size() - 2).split(QLatin1Char(','));
    // Only too few parts are refused. Parts past the Nth are ignored, so "(1,2,3)" written as two
    // floats stores 1 and 2.
    if (parts.size() < N)
        throw std::invalid_argument(std::string("serializeX: Wrong number of fields to be converted to ") + name
                                    + " str = " + text.toStdString());
    std::array<T, N> values;
    for (int i = 0; i < N; ++i)
        values[i] = numberFromText<T>(parts[i]);
    // Each element has 4 bytes, so the size is a multiple of 4 and writeData adds no padding: 9
    // floats take 36 bytes, just what readComposite reads back.
    writer.writeData(values.data(), uint32_t(sizeof(values)));
}

// Registers the vector attribute of T elements: its value is every element back to back; reading takes
// as many whole elements as the bytes hold and replaces the list.
template <typename T>
void registerVector(TypeRegistry& registry)
{
    using Vector = Ostrel::AttributeVectorContainer<T>;
    registry.registerCustomType<Vector>(
        vectorTypeIdOf<T>,
        [](const Attribute* attribute, uint32_t& typeId, uint32_t& extra) -> TypeRegistry::Writer {
            typeId = vectorTypeIdOf<T>;
            extra = 0;
            const Vector* typed = static_cast<const Vector*>(attribute);
            return [typed](BundleWriterCore& writer) {
                // No element count is written. The reader goes on to the end of the bundle, so
                // nothing else may follow the elements.
                for (const T& element : typed->values())
                    writeVectorElement(writer, element);
            };
        },
        [](Attribute* attribute) -> TypeRegistry::Reader {
            Vector* typed = dynamic_cast<Vector*>(attribute);
            if (!typed)
                return {};
            return [typed](BundleReaderCore& reader) {
                std::vector<T> values;
                // With 10 bytes left and 4-byte elements this makes room for 2; the loop then
                // stops with 2 bytes unread.
                values.reserve(reader.remaining() / vectorElementSize<T>);
                while (reader.remaining() >= vectorElementSize<T>)
                    values.push_back(readVectorElement<T>(reader));
                // The list is complete before the attribute is touched, so a throw while reading
                // an element leaves the old list in place.
                typed->replaceAll(std::move(values));
            };
        },
        0);
}

} // namespace

// The vector classes registered here have to match the element list at the end of
// registerVariants, which gives their ids a QVariant form. A new element type needs a line in both
// places.
TypeRegistry::TypeRegistry()
{
    registerBuiltins();
    registerVariants();
    registerVector<float>(*this);
    registerVector<int>(*this);
    registerVector<long>(*this);
    registerVector<Zephrin::Vector2T<float>>(*this);
    registerVector<Ferrow::ColorPMA>(*this);
    registerVector<Glenmar::BezierNode>(*this);
}

// Pairs the plain attribute classes with the ids they are written under. Order matters:
// registerType replaces the whole entry of an id, so the lines that patch m_ids or copy a
// deserializer must follow the registrations they build on.
void TypeRegistry::registerBuiltins()
{
    using namespace ValueTypeId;
    // A bool takes a full 4 bytes, written as 0 or 1; any other non-zero number is also read as
    // true.
    registerType(typeid(AttributeT<bool>), Bool,
                 serializerOf<AttributeT<bool>>(Bool, [](BundleWriterCore& w, bool v) { w.write(uint32_t(v ? 1 : 0)); }),
                 readerOf<AttributeT<bool>>([](auto& a, BundleReaderCore& r) { storeExplicit(a, r.readUInt32() != 0); }),
                 creatorOf<AttributeT<bool>>(), 0);
    registerType(typeid(AttributeT<Ferrow::Color>), Color,
                 serializerOf<AttributeT<Ferrow::Color>>(Color, [](BundleWriterCore& w, const Ferrow::Color& c) { w.write(Color4{c.r, c.g, c.b, c.a}); }),
                 readerOf<AttributeT<Ferrow::Color>>([](auto& a, BundleReaderCore& r) { storeExplicit(a, toColor(r.readFixed<Color4>())); }),
                 creatorOf<AttributeT<Ferrow::Color>>(), 0);
    registerType(typeid(AttributeT<float>), Float,
                 serializerOf<AttributeT<float>>(Float, [](BundleWriterCore& w, float v) { w.write(v); }),
                 readerOf<AttributeT<float>>([](auto& a, BundleReaderCore& r) { storeExplicit(a, r.readFloat()); }),
                 creatorOf<AttributeT<float>>(), 0);
    registerType(typeid(AttributeT<int>), Int32,
                 serializerOf<AttributeT<int>>(Int32, [](BundleWriterCore& w, int v) { w.write(int32_t(v)); }),
                 int32Reader, creatorOf<AttributeT<int>>(), 0);
    registerType(typeid(AttributeT<long>), Int64,
                 serializerOf<AttributeT<long>>(Int64, [](BundleWriterCore& w, long v) { w.write(int64_t(v)); }),
                 int64Reader, creatorOf<AttributeT<long>>(), 0);
    registerType(typeid(AttributeT<unsigned long>), UInt64,
                 serializerOf<AttributeT<unsigned long>>(UInt64, [](BundleWriterCore& w, unsigned long v) { w.write(uint64_t(v)); }),
                 int64Reader, creatorOf<AttributeT<unsigned long>>(), 0);
    // Only the class table is set, since registerType would replace the UInt64 entry and with it
    // the creator for unsigned long. createAttribute for this id therefore makes an unsigned long
    // attribute, never a time stamp.
    m_serializers[typeid(AttributeT<Ferrow::TimeStamp>)] = shared(serializerOf<AttributeT<Ferrow::TimeStamp>>(
        UInt64, [](BundleWriterCore& w, Ferrow::TimeStamp v) { w.write(int64_t(v.raw())); }));
    registerType(typeid(AttributeT<QString>), Text,
                 serializerOf<AttributeT<QString>>(Text, [](BundleWriterCore& w, const QString& v) { w.write(v); }),
                 readerOf<AttributeT<QString>>([](auto& a, BundleReaderCore& r) {
                     QString text;
                     r.read(text);
                     storeExplicit(a, text);
                 }),
                 creatorOf<AttributeT<QString>>(), 0);
    registerType(typeid(AttributeT<unsigned int>), UInt32,
                 serializerOf<AttributeT<unsigned int>>(UInt32, [](BundleWriterCore& w, unsigned int v) { w.write(uint32_t(v)); }),
                 int32Reader, creatorOf<AttributeT<unsigned int>>(), 0);
    registerType(typeid(AttributeT<Ferrow::ColorPMA>), ColorPMA,
                 serializerOf<AttributeT<Ferrow::ColorPMA>>(ColorPMA, [](BundleWriterCore& w, const Ferrow::ColorPMA& c) { w.write(Color4{c.r, c.g, c.b, c.a}); }),
                 colorReader(true), creatorOf<AttributeT<Ferrow::ColorPMA>>(), 0);
    // Replaces the reader registered with Color above, which fits only straight colour attributes,
    // by one that also fills premultiplied ones. The creator in the entry stays.
    m_ids[Color].deserializer = shared(colorReader(false));
    registerDataModelPairs();
    // Asset attributes are texts under their own id; they have no creator, so a value of id 51 is only
    // read into an attribute that someone declared.
    m_serializers[typeid(Ostrel::AttributeAsset)] = shared(serializerOf<Ostrel::AttributeAsset>(
        Asset, [](BundleWriterCore& w, const QString& v) { w.write(v); }));
    // Copies the pointer held for Text, which must already be registered. That reader accepts an
    // attribute only if it can be cast to AttributeT<QString>.
    m_ids[Asset].deserializer = m_ids[Text].deserializer;
}

// Registers the classes whose value is two numbers. The ids stay apart although the bytes are laid
// out alike, and each reader accepts only its own class or a subclass, so the id must fit the
// attribute.
void TypeRegistry::registerDataModelPairs()
{
    using Vector2f = AttributeT<Zephrin::Vector2T<float>>;
    using Vector2i = AttributeT<Zephrin::Vector2T<int>>;
    using Location2f = Ostrel::AttributeLocation2f;
    using Size2f = AttributeT<Zephrin::SizeT<float>>;
    using Size2i = AttributeT<Zephrin::SizeT<int>>;
    using F2 = std::array<float, 2>;
    using I2 = std::array<int32_t, 2>;
    registerType(typeid(Vector2f), ValueTypeId::Vector2f,
                 pairSerializer<Vector2f, float>(ValueTypeId::Vector2f, [](const Vector2f& a) { const auto v = effective(a); return F2{v.x, v.y}; }),
                 pairReader<Vector2f, float>([](Vector2f& a, const F2& v) { storeExplicit(a, Zephrin::Vector2T<float>(v[0], v[1])); }),
                 creatorOf<Vector2f>(), 0);
    registerType(typeid(Vector2i), ValueTypeId::Vector2i,
                 pairSerializer<Vector2i, int32_t>(ValueTypeId::Vector2i, [](const Vector2i& a) { const auto v = effective(a); return I2{v.x, v.y}; }),
                 pairReader<Vector2i, int32_t>([](Vector2i& a, const I2& v) { storeExplicit(a, Zephrin::Vector2T<int>(v[0], v[1])); }),
                 creatorOf<Vector2i>(), 0);
    // Tuples have no creator: a free-standing tuple's components would have no host to be found on.
    registerType(typeid(Location2f), ValueTypeId::Location2f,
                 pairSerializer<Location2f, float>(ValueTypeId::Location2f, [](const Location2f& a) { const auto v = a.value(); return F2{v.x, v.y}; }),
                 pairReader<Location2f, float>([](Location2f& a, const F2& v) { a = Zephrin::Vector2T<float>(v[0], v[1]); }),
                 Creator(), 0);
    registerType(typeid(Size2f), ValueTypeId::Size2f,
                 pairSerializer<Size2f, float>(ValueTypeId::Size2f, [](const Size2f& a) { const auto v = a.value(); return F2{v.width, v.height}; }),
                 pairReader<Size2f, float>([](Size2f& a, const F2& v) { a = Zephrin::SizeT<float>(v[0], v[1]); }),
                 Creator(), 0);
    registerType(typeid(Size2i), ValueTypeId::Size2i,
                 pairSerializer<Size2i, int32_t>(ValueTypeId::Size2i, [](const Size2i& a) { const auto v = a.value(); return I2{v.width, v.height}; }),
                 pairReader<Size2i, int32_t>([](Size2i& a, const I2& v) { a = Zephrin::SizeT<int>(v[0], v[1]); }),
                 Creator(), 0);
}

// Fills three tables by id: readers to QVariant, skippers that only test the length, and writers
// back. A skipper must consume as many bytes as its reader, or decodes() gives a wrong answer.
// Lines that copy one entry to another id take it as it is at that moment, so the source must be
// assigned first.
void TypeRegistry::registerVariants()
{
    using namespace ValueTypeId;
    m_variantReaders[Bool] = [](BundleReaderCore& r) { return QVariant(r.readUInt32() != 0); };
    // A double holds each float value exactly, so toFloat() in the matching writer gives the same
    // number back.
    m_variantReaders[Float] = [](BundleReaderCore& r) { return QVariant(double(r.readFloat())); };
    m_variantReaders[Int32] = [](BundleReaderCore& r) { return QVariant(int(r.readInt32())); };
    m_variantReaders[Int64] = [](BundleReaderCore& r) { return QVariant(qlonglong(r.readInt64())); };
    // UInt64 shares the signed form: 8 bytes with all bits set show as -1, and writing -1 produces
    // the same bytes again.
    m_variantReaders[UInt64] = m_variantReaders[Int64];
    m_variantReaders[Text] = [](BundleReaderCore& r) {
        QString text;
        r.read(text);
        return QVariant(text);
    };
    m_variantReaders[Asset] = m_variantReaders[Text];
    m_variantReaders[UInt32] = [](BundleReaderCore& r) { return QVariant(uint(r.readUInt32())); };
    // Values of several numbers travel as one string, such as "(1,0,0,1)" for a colour. Both
    // colour ids show their raw numbers, with no conversion between premultiplied and straight.
    for (uint32_t id : {Color, ColorPMA})
        m_variantReaders[id] = readComposite<float, 4>;
    for (uint32_t id : {Vector2f, Location2f, Size2f})
        m_variantReaders[id] = readComposite<float, 2>;
    for (uint32_t id : {Vector2i, Size2i})
        m_variantReaders[id] = readComposite<int32_t, 2>;
    m_variantReaders[BezierNode] = readComposite<float, 9>;
    // Each built-in reader fails only where its bytes run short, so a check needs only their lengths.
    for (uint32_t id : {Bool, Float, Int32, UInt32})
        m_variantSkippers[id] = skipFixed<4>;
    for (uint32_t id : {Int64, UInt64})
        m_variantSkippers[id] = skipFixed<8>;
    // The length field is read as well, so the check also fails when fewer than 4 bytes are left
    // for it.
    for (uint32_t id : {Text, Asset})
        m_variantSkippers[id] = skipByteString;
    for (uint32_t id : {Color, ColorPMA})
        m_variantSkippers[id] = skipFixed<sizeof(float) * 4>;
    for (uint32_t id : {Vector2f, Location2f, Size2f})
        m_variantSkippers[id] = skipFixed<sizeof(float) * 2>;
    for (uint32_t id : {Vector2i, Size2i})
        m_variantSkippers[id] = skipFixed<sizeof(int32_t) * 2>;
    m_variantSkippers[BezierNode] = skipFixed<sizeof(float) * 9>;

    m_variantWriters[Bool] = [](BundleWriterCore& w, const QVariant& v) { w.write(uint32_t(v.toBool() ? 1 : 0)); };
    m_variantWriters[Float] = [](BundleWriterCore& w, const QVariant& v) { w.write(v.toFloat()); };
    m_variantWriters[Int32] = [](BundleWriterCore& w, const QVariant& v) { w.write(int32_t(v.toInt())); };
    m_variantWriters[Int64] = [](BundleWriterCore& w, const QVariant& v) { w.write(int64_t(v.toLongLong())); };
    m_variantWriters[UInt64] = m_variantWriters[Int64];
    m_variantWriters[Text] = [](BundleWriterCore& w, const QVariant& v) { w.write(v.toString()); };
    m_variantWriters[Asset] = m_variantWriters[Text];
    m_variantWriters[UInt32] = [](BundleWriterCore& w, const QVariant& v) { w.write(uint32_t(v.toUInt())); };
    // The ids are grouped as for the readers; element type and count must agree on both sides,
    // since the bytes carry neither.
    for (uint32_t id : {Color, ColorPMA})
        m_variantWriters[id] = writeComposite<float, 4>;
    for (uint32_t id : {Vector2f, Location2f, Size2f})
        m_variantWriters[id] = writeComposite<float, 2>;
    for (uint32_t id : {Vector2i, Size2i})
        m_variantWriters[id] = writeComposite<int32_t, 2>;
    m_variantWriters[BezierNode] = writeComposite<float, 9>;

    // A vector's variant form is that of one of its elements.
    for (uint32_t element : {Float, Int32, Int64, Vector2f, ColorPMA, BezierNode}) {
        // Reading such a value gives its first element, and writing produces a vector of one. No
        // skipper is set for these ids, so decodes() runs the element reader and needs at least
        // one whole element.
        m_variantReaders[vectorOf(element)] = m_variantReaders[element];
        m_variantWriters[vectorOf(element)] = m_variantWriters[element];
    }
}

// Stores the writing side by class and the reading side by id. Several classes may write the same
// id, but an id has one entry: registering it again drops the earlier deserializer, creator and
// extra together.
void TypeRegistry::registerType(std::type_index type, uint32_t typeId, SerializerFactory serializer,
                                DeserializerFactory deserializer, Creator creator, uint32_t extra)
{
    m_serializers[type] = shared(std::move(serializer));
    m_ids[typeId] = IdEntry{shared(std::move(deserializer)), std::move(creator), extra};
}

// Lets another class be written like a registered one, under the same id. An unregistered source
// changes nothing. The two entries share one factory, but registering one class anew later leaves
// the other as it was.
void TypeRegistry::copySerializer(std::type_index from, std::type_index to)
{
    const auto found = m_serializers.find(from);
    if (found != m_serializers.end())
        m_serializers[to] = found->second;
}

TypeRegistry::SharedSerializerFactory TypeRegistry::serializerFactory(const Attribute* attribute) const
{
    // Null is answered first because typeid on the target of a null pointer throws
    // std::bad_typeid.
    if (!attribute)
        return nullptr;
    // typeid gives the most derived class, so a subclass of a registered class is not found
    // through its base; it needs its own entry, for instance from copySerializer.
    const auto found = m_serializers.find(std::type_index(typeid(*attribute)));
    // An entry for an enumeration class comes before the shared form below, even if it was
    // registered with an empty factory and so holds null.
    if (found != m_serializers.end())
        return found->second;
    if (!dynamic_cast<const Ostrel::AttributeEnum*>(attribute))
        return nullptr;
    // Enumerations not registered by class share one form: their number as a UInt32.
    static const SharedSerializerFactory enumeration = shared(SerializerFactory(
        [](const Attribute* enumAttribute, uint32_t& typeId, uint32_t& extra) -> Writer {
            typeId = ValueTypeId::UInt32;
            extra = 0;
            return [enumAttribute](BundleWriterCore& w) {
                // The signed bits go out under the UInt32 id: -1 is written as 0xFFFFFFFF, and
                // int32Reader takes it as an int32 again, so an enumeration gets -1 back.
                w.write(int32_t(enumAttribute->asInt(nullptr, Attribute::CURRENT_LAYER)));
            };
        }));
    return enumeration;
}

// Null means that the id is unknown or has no deserializer. Whether a factory fits a particular
// attribute shows only when it is called.
TypeRegistry::SharedDeserializerFactory TypeRegistry::deserializerFactory(uint32_t typeId) const
{
    const auto found = m_ids.find(typeId);
    return found == m_ids.end() ? nullptr : found->second.deserializer;
}

// The factory fills typeId and extra of the result while it makes the writer. Without a factory,
// write stays empty, so test it before using the other two.
TypeRegistry::Serializer TypeRegistry::createSerializer(const Attribute* attribute) const
{
    Serializer result;
    if (const SharedSerializerFactory factory = serializerFactory(attribute))
        result.write = (*factory)(attribute, result.typeId, result.extra);
    return result;
}

// An empty reader has three causes: a null attribute, an id without a deserializer, or an
// attribute whose class the factory does not accept.
TypeRegistry::Reader TypeRegistry::createDeserializer(uint32_t typeId, Attribute* attribute) const
{
    const SharedDeserializerFactory factory = deserializerFactory(typeId);
    if (!attribute || !factory)
        return {};
    return (*factory)(attribute);
}

// Returns null for an unknown id and for one without a creator, such as a tuple or an asset. Those
// can be read only into an attribute the caller already has.
std::unique_ptr<Attribute> TypeRegistry::createAttribute(uint32_t typeId) const
{
    const auto found = m_ids.find(typeId);
    if (found == m_ids.end() || !found->second.creator)
        return nullptr;
    return found->second.creator();
}

// A result of 0 does not tell an unknown id from one registered with 0.
uint32_t TypeRegistry::extra(uint32_t typeId) const
{
    const auto found = m_ids.find(typeId);
    return found == m_ids.end() ? 0 : found->second.extra;
}

// Returns a copy, which stays usable after setVariantDeserializer replaces the entry. An unknown
// id gives an empty function, so test it before calling.
TypeRegistry::VariantReader TypeRegistry::createVariantDeserializer(uint32_t typeId) const
{
    const auto found = m_variantReaders.find(typeId);
    return found == m_variantReaders.end() ? VariantReader() : found->second;
}

// The same lookup for writers. For the composite ids the returned function throws
// std::invalid_argument when the QVariant has no text form or too few parts.
TypeRegistry::VariantWriter TypeRegistry::createVariantSerializer(uint32_t typeId) const
{
    const auto found = m_variantWriters.find(typeId);
    return found == m_variantWriters.end() ? VariantWriter() : found->second;
}

// Tries the value out as the given type and keeps no result. Left-over bytes do not count against
// it: for Vector2f, 4 bytes fail, while 12 pass with the last 4 unread.
bool TypeRegistry::decodes(uint32_t typeId, const QByteArray& value) const
{
    const auto skipper = m_variantSkippers.find(typeId);
    const auto reader = m_variantReaders.find(typeId);
    if (skipper == m_variantSkippers.end() && reader == m_variantReaders.end())
        return false;
    try {
        // Built inside the try, so an exception while the bundle is set up also counts as not
        // decoding.
        const BundleCore bundle(value);
        BundleReaderCore read(bundle);
        // The skipper goes first because it builds no strings. The reader runs for ids that have
        // none, such as the vectors and ids given a reader later.
        if (skipper != m_variantSkippers.end())
            skipper->second(read);
        else
            reader->second(read);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TypeRegistry::setVariantDeserializer(uint32_t typeId, VariantReader reader)
{
    // The new reader may take a different number of bytes than the old skipper tests, so the
    // skipper has to go and decodes() falls back to the reader itself.
    m_variantSkippers.erase(typeId);
    // Ids that copied the earlier function, as UInt64 did from Int64, keep it and must be set on
    // their own.
    m_variantReaders[typeId] = std::move(reader);
}

// Changes the writing side only. The reader for the id must still understand the new bytes, so a
// change of layout needs setVariantDeserializer as well.
void TypeRegistry::setVariantSerializer(uint32_t typeId, VariantWriter writer)
{
    m_variantWriters[typeId] = std::move(writer);
}

} // namespace Brisko
