// The vector attribute forms of the type registry: every element type's id and bytes, reads of whole
// elements only, and the per-element variant form.
#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "brisko/VectorElementForm.h"
#include "ostrel/AttributeVectorContainer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

using Brisko::BundleCore;
using Brisko::BundleReaderCore;
using Brisko::BundleWriterCore;
using Brisko::TypeRegistry;
using Ostrel::AttributeVectorContainer;

// The raw little-endian bytes of the values, built without the registry.
template <typename T>
QByteArray rawBytes(const std::vector<T>& values)
{
    return QByteArray(reinterpret_cast<const char*>(values.data()), int(values.size() * sizeof(T)));
}

template <typename T>
void expectVectorRoundTrip(uint32_t id, uint32_t elementBytes, const std::vector<T>& values)
{
    SCOPED_TRACE(id);
    EXPECT_EQ(Brisko::vectorTypeIdOf<T>, id);
    EXPECT_EQ(Brisko::vectorElementSize<T>, elementBytes);
    TypeRegistry registry;
    AttributeVectorContainer<T> source(nullptr, "v");
    source.storage() = values;
    const TypeRegistry::Serializer serializer = registry.createSerializer(&source);
    ASSERT_TRUE(serializer);
    EXPECT_EQ(serializer.typeId, id);
    BundleCore bundle;
    BundleWriterCore writer(bundle);
    serializer.write(writer);
    EXPECT_EQ(bundle.bytes().toHex(), rawBytes(values).toHex());
    EXPECT_EQ(uint32_t(bundle.size()), elementBytes * values.size());

    std::unique_ptr<Ostrel::Attribute> created = registry.createAttribute(id);
    auto* target = dynamic_cast<AttributeVectorContainer<T>*>(created.get());
    ASSERT_NE(target, nullptr);
    const TypeRegistry::Reader reader = registry.createDeserializer(id, target);
    ASSERT_TRUE(reader);
    BundleReaderCore r(bundle);
    reader(r);
    EXPECT_EQ(rawBytes(target->values()).toHex(), rawBytes(values).toHex());
}

TEST(VectorElementForm, EveryElementTypeRoundTripsAsItsBytesBackToBack)
{
    expectVectorRoundTrip<float>(0x1000003, 4, {1.5f, -2.0f});
    expectVectorRoundTrip<int>(0x1000009, 4, {7, -1, 0x12345678});
    expectVectorRoundTrip<long>(0x100000b, 8, {0x100000005L, -3});
    expectVectorRoundTrip<Zephrin::Vector2T<float>>(0x1000011, 8, {{1, 2}, {-3, 4.25f}});
    expectVectorRoundTrip<Ferrow::ColorPMA>(0x1000030, 16, {{0.5f, 0.25f, 0, 0.5f}});
    expectVectorRoundTrip<Glenmar::BezierNode>(0x1000035, 36, {Glenmar::BezierNode({1, 2, 3}, {4, 5, 6}, {7, 8, 9})});
    expectVectorRoundTrip<int>(0x1000009, 4, {});
}

TEST(VectorElementForm, ElementBytesAreLittleEndianWithoutPadding)
{
    BundleCore bundle;
    BundleWriterCore writer(bundle);
    Brisko::writeVectorElement(writer, 0x01020304);
    Brisko::writeVectorElement(writer, Zephrin::Vector2T<float>(1.0f, -2.0f));
    EXPECT_EQ(bundle.bytes().toHex(), QByteArray("04030201" "0000803f" "000000c0"));
}

TEST(VectorElementForm, ReadingStopsAtTheLastWholeElementAndShortInputThrowsWithoutMoving)
{
    TypeRegistry registry;
    AttributeVectorContainer<int> target(nullptr, "groups");
    target.storage() = {9};
    BundleCore bundle(rawBytes(std::vector<int>{1, 2}) + QByteArray("\x05\x00", 2));
    BundleReaderCore r(bundle);
    registry.createDeserializer(0x1000009, &target)(r);
    EXPECT_EQ(target.values(), (std::vector<int>{1, 2}));
    EXPECT_EQ(r.remaining(), 2u);
    try {
        Brisko::readVectorElement<int>(r);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "BundleReader::read # tried to read past the end");
    }
    EXPECT_EQ(r.remaining(), 2u);
}

TEST(VectorElementForm, AVectorAcceptsOnlyItsOwnElementFormAndItsVariantIsPerElement)
{
    TypeRegistry registry;
    AttributeVectorContainer<float> widths(nullptr, "widths");
    EXPECT_FALSE(registry.createDeserializer(0x1000009, &widths));
    EXPECT_TRUE(registry.createDeserializer(0x1000003, &widths));
    BundleCore bundle(rawBytes(std::vector<Ferrow::ColorPMA>{{0.5f, 0.25f, 0, 1}}));
    BundleReaderCore r(bundle);
    EXPECT_EQ(registry.createVariantDeserializer(0x1000030)(r).toString(), "(0.5,0.25,0,1)");
}

} // namespace
