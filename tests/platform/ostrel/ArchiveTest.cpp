/*
 * Checks how an Archive turns its option bits into layer choices and how the elements it creates
 * behave as handles. Elements come from createElement, take text, a name, attributes and children
 * through setters, and are read back directly, through the child iterator or as XML text. The null
 * element links the tests: creation can yield it, adding it as a child does nothing, and the
 * iterator returns it past the end instead of failing.
 */
#include "ostrel/Archive.h"
#include "ostrel/ArchiveElement.h"
#include "ostrel/ArchiveIterator.h"
#include "ostrel/Serializer.h"

#include "ferrow/Color.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <typeinfo>

namespace {

using Ostrel::Archive;
using Ostrel::ArchiveElement;

TEST(ArchiveTest, OptionBitsSelectStorageLayersOnly)
{
    const struct
    {
        int options;
        bool layers[4];
    } cases[] = {
        {Archive::LAYER_EXPLICIT, {false, false, true, false}},
        {Archive::LAYER_DEFAULT | Archive::LAYER_EXPLICIT, {true, false, true, false}},
        {Archive::ALL_LAYERS, {true, true, true, true}},
        {0x10, {false, false, false, false}},
    };
    for (const auto& c : cases) {
        Archive archive(c.options);
        for (int layer = 0; layer < 4; ++layer)
            EXPECT_EQ(archive.wantsLayer(layer), c.layers[layer]) << "options " << c.options << " layer " << layer;
        // The 0x10 case has bit 4 set, so testing the bit alone would answer true for layer 4; the
        // layer number needs a range check first. A negative layer must be refused before any
        // shift, as shifting by a negative count is undefined.
        EXPECT_FALSE(archive.wantsLayer(4));
        EXPECT_FALSE(archive.wantsLayer(-1));
    }
}

TEST(ArchiveTest, ElementsCarryTagNameTextAttributesAndChildren)
{
    Archive archive;
    ArchiveElement element = archive.createElement("int");
    ASSERT_FALSE(element.isNull());
    element.set("42");
    element.setName("count");
    element.add("type", "int");
    element.add("type", "long"); // replaces
    element.add(archive.createElement("a"));
    element.add(ArchiveElement()); // ignored
    element.add(archive.createElement("b"));
    EXPECT_EQ(element.tag(), "int");
    EXPECT_EQ(element.get(), "42");
    EXPECT_EQ(element.name(), "count");
    EXPECT_EQ(element.attribute("type"), "long");
    EXPECT_EQ(element.attributes().size(), 1u);

    QStringList tags;
    Ostrel::ArchiveIterator it = element.children();
    while (it.hasNext())
        tags << it.next().tag();
    EXPECT_EQ(tags, (QStringList{"a", "b"}));
    EXPECT_TRUE(it.next().isNull());

    ArchiveElement copy = element;
    copy.set("7");
    EXPECT_EQ(element.get(), "7") << "copies are handles to the same element";
}

TEST(ArchiveTest, NullElementIgnoresChanges)
{
    Archive archive;
    // An empty tag is what makes the element null here; the setters below must then leave no
    // trace, neither in the getters nor in the XML.
    ArchiveElement element = archive.createElement("");
    EXPECT_TRUE(element.isNull());
    element.set("x");
    element.setName("n");
    element.add("type", "int");
    EXPECT_TRUE(element.get().isEmpty());
    EXPECT_FALSE(element.hasName());
    EXPECT_FALSE(element.children().hasNext());
    EXPECT_TRUE(element.toXml().isEmpty());
}

TEST(ArchiveTest, RendersAsEscapedXml)
{
    Archive archive;
    ArchiveElement list = archive.createElement("string-list");
    list.setName("tags");
    ArchiveElement first = archive.createElement("string");
    first.set("a<b & \"c\"");
    list.add(first);
    ArchiveElement unnamed = archive.createElement("float");
    unnamed.add("type", "float");
    unnamed.set("0.5");
    // The markup characters and the quote in the text come out as entities, while the quotes
    // around the name attribute stay plain. The child has no name, so it gets no name attribute at
    // all.
    EXPECT_EQ(list.toXml().toStdString(), "<string-list name=\"tags\"><string>a&lt;b &amp; &quot;c&quot;</string></string-list>");
    EXPECT_EQ(unnamed.toXml().toStdString(), "<float type=\"float\">0.5</float>");
}

TEST(ArchiveTest, TagNamesOfValueTypes)
{
    EXPECT_EQ(Ostrel::Serializer::tagName(typeid(QString)), "string");
    EXPECT_EQ(Ostrel::Serializer::tagName(typeid(int)), "int");
    EXPECT_EQ(Ostrel::Serializer::tagName(typeid(unsigned long)), "unsigned long");
    // The scope separator of the C++ name becomes a dot in the tag.
    EXPECT_EQ(Ostrel::Serializer::tagName(typeid(Ferrow::Color)), "Ferrow.Color");
}

} // namespace
