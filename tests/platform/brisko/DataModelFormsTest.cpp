// The registry's forms of the data model's value classes: premultiplied colours, 2-vectors, locations and
// sizes, each as raw little-endian components; colours cross-read between straight and premultiplied.
#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "brisko/ValueTypeId.h"
#include "ostrel/AttributeAsset.h"
#include "ostrel/AttributeColorPMA.h"
#include "ostrel/AttributeLocation2f.h"
#include "ostrel/AttributeSizeT.h"
#include "ostrel/AttributeVector2T.h"
#include "ostrel/Node.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Brisko::BundleCore;
using Brisko::BundleReaderCore;
using Brisko::BundleWriterCore;
using Brisko::TypeRegistry;
using Ostrel::Attribute;
namespace Id = Brisko::ValueTypeId;

QByteArray write(const TypeRegistry& registry, const Attribute& attribute, uint32_t expectedId)
{
    const TypeRegistry::Serializer serializer = registry.createSerializer(&attribute);
    EXPECT_TRUE(serializer);
    EXPECT_EQ(serializer.typeId, expectedId);
    BundleCore bundle;
    BundleWriterCore writer(bundle);
    if (serializer)
        serializer.write(writer);
    return bundle.bytes();
}

void read(const TypeRegistry& registry, uint32_t id, Attribute& attribute, const QByteArray& bytes)
{
    const TypeRegistry::Reader reader = registry.createDeserializer(id, &attribute);
    ASSERT_TRUE(reader);
    BundleCore bundle(bytes);
    BundleReaderCore r(bundle);
    reader(r);
}

TEST(DataModelForms, BytesAndRoundTrips)
{
    const TypeRegistry registry;
    Ostrel::Node host;
    const QByteArray twoFloats = QByteArray::fromHex("0000803f000000c0"); // 1, -2
    const QByteArray twoInts = QByteArray::fromHex("feffffff05000000");   // -2, 5

    Ostrel::AttributeT<Ferrow::ColorPMA> color(nullptr, "c", Ferrow::ColorPMA(0.25f, 0, 0.5f, 0.5f));
    const QByteArray colorBytes = write(registry, color, Id::ColorPMA);
    EXPECT_EQ(colorBytes.toHex(), QByteArray("0000803e000000000000003f0000003f"));
    std::unique_ptr<Attribute> created = registry.createAttribute(Id::ColorPMA);
    auto* createdColor = dynamic_cast<Ostrel::AttributeT<Ferrow::ColorPMA>*>(created.get());
    ASSERT_NE(createdColor, nullptr);
    read(registry, Id::ColorPMA, *createdColor, colorBytes);
    EXPECT_EQ(createdColor->value(), color.value());

    Ostrel::AttributeT<Zephrin::Vector2T<float>> offset(nullptr, "o", Zephrin::Vector2T<float>(1, -2));
    EXPECT_EQ(write(registry, offset, Id::Vector2f), twoFloats);
    Ostrel::AttributeT<Zephrin::Vector2T<int>> cell(nullptr, "i", Zephrin::Vector2T<int>(-2, 5));
    EXPECT_EQ(write(registry, cell, Id::Vector2i), twoInts);
    Ostrel::AttributeLocation2f location(&host, "location", Zephrin::Vector2T<float>(1, -2));
    EXPECT_EQ(write(registry, location, Id::Location2f), twoFloats);
    Ostrel::AttributeT<Zephrin::SizeT<float>> size(&host, "size", {1, -2}, "width", "height");
    EXPECT_EQ(write(registry, size, Id::Size2f), twoFloats);
    Ostrel::AttributeT<Zephrin::SizeT<int>> grid(&host, "grid-size", {-2, 5}, "grid-width", "grid-height");
    EXPECT_EQ(write(registry, grid, Id::Size2i), twoInts);

    Ostrel::Node other;
    Ostrel::AttributeLocation2f location2(&other, "location");
    int changes = 0;
    location2.addListener([&](Attribute*, int) { ++changes; }, Attribute::ROLE_CHANGE);
    read(registry, Id::Location2f, location2, twoFloats);
    EXPECT_EQ(location2.value(), Zephrin::Vector2T<float>(1, -2));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(location2.component(0).currentLayer(), Attribute::EXPLICIT);
    Ostrel::AttributeT<Zephrin::SizeT<int>> grid2(&other, "grid-size", {}, "w", "h");
    read(registry, Id::Size2i, grid2, twoInts);
    EXPECT_EQ(grid2.value(), (Zephrin::SizeT<int>(-2, 5)));
    Ostrel::AttributeT<Zephrin::Vector2T<int>> cell2(nullptr, "i");
    read(registry, Id::Vector2i, cell2, twoInts);
    EXPECT_EQ(cell2.value(), Zephrin::Vector2T<int>(-2, 5));

    // Tuples have no creator; the plain 2-vectors do.
    EXPECT_EQ(registry.createAttribute(Id::Location2f), nullptr);
    EXPECT_NE(registry.createAttribute(Id::Vector2f), nullptr);
}

TEST(DataModelForms, ColoursCrossReadBetweenStraightAndPremultiplied)
{
    const TypeRegistry registry;
    BundleCore straight;
    BundleWriterCore w(straight);
    w.write(std::array<float, 4>{1.0f, 0.5f, 0.0f, 0.5f});
    Ostrel::AttributeT<Ferrow::ColorPMA> pma(nullptr, "c");
    read(registry, Id::Color, pma, straight.bytes());
    EXPECT_EQ(pma.value(), Ferrow::ColorPMA(0.5f, 0.25f, 0.0f, 0.5f));
    Ostrel::AttributeT<Ferrow::Color> plain(nullptr, "c");
    read(registry, Id::Color, plain, straight.bytes());
    EXPECT_EQ(plain.value(), Ferrow::Color(1.0f, 0.5f, 0.0f, 0.5f));
}

TEST(DataModelForms, ShortInputThrowsAndChangesNothing)
{
    const TypeRegistry registry;
    Ostrel::Node host;
    Ostrel::AttributeLocation2f location(&host, "location");
    Ostrel::AttributeT<Ferrow::ColorPMA> color(nullptr, "c");
    Ostrel::AttributeT<Zephrin::Vector2T<float>> offset(nullptr, "o");
    const struct
    {
        uint32_t id;
        Attribute* attribute;
    } cases[] = {{Id::Location2f, &location}, {Id::ColorPMA, &color}, {Id::Vector2f, &offset}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        BundleCore bundle(QByteArray::fromHex("0000803f"));
        BundleReaderCore r(bundle);
        EXPECT_THROW(registry.createDeserializer(c.id, c.attribute)(r), std::out_of_range);
        EXPECT_FALSE(c.attribute->isValueDefinedOnLayer(Attribute::EXPLICIT));
    }
    EXPECT_FALSE(registry.createDeserializer(Id::Size2f, &location)); // another class
}

} // namespace

namespace {

TEST(DataModelForms, AssetAttributesAreTextsUnderTheirOwnId)
{
    const TypeRegistry registry;
    Ostrel::AttributeAsset asset(nullptr, "asset", QStringLiteral("ab12"));
    EXPECT_EQ(asset.type(), QByteArray("asset"));
    EXPECT_TRUE(asset == QStringLiteral("ab12"));
    EXPECT_EQ(write(registry, asset, Id::Asset), QByteArray::fromHex("0400000061623132"));
    Ostrel::AttributeAsset back;
    read(registry, Id::Asset, back, QByteArray::fromHex("0400000061623132"));
    EXPECT_EQ(back.value(), QStringLiteral("ab12"));
    EXPECT_EQ(back.name(), QByteArray());
    EXPECT_EQ(registry.createAttribute(Id::Asset), nullptr);
    Ostrel::AttributeT<bool> flag;
    EXPECT_FALSE(flag.value());
    EXPECT_EQ(flag.host(), nullptr);
}

} // namespace
