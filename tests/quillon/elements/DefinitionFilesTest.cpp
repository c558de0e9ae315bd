// The reader of the server's canvas definitions: every canvas type of the files is there with its
// inherited attributes, and every type name the element classes register under is defined.
#include "DefinitionFiles.h"
#include "ElementTypes.h"

#include "client/ElementFactory.h"

#include <gtest/gtest.h>

namespace {

TEST(DefinitionFiles, HoldTheCanvasTypesWithTheirInheritedAttributes)
{
    const QList<QByteArray> names = CanvasTest::DefinitionFiles::breviaTypeNames();
    EXPECT_EQ(names.size(), 33);
    const Korrin::ServerNodeTypeDefinition* note = CanvasTest::DefinitionFiles::canvasTypes().findType("brevia_note");
    ASSERT_TRUE(note);
    // Own attributes first, then those of the placed, sized item it inherits.
    QList<QByteArray> attributes;
    for (const Korrin::ServerAttributeTypeDefinition& attribute : note->attributes)
        attributes.append(attribute.name);
    EXPECT_EQ(attributes, (QList<QByteArray>{"text", "background-color", "title", "text-color", "auto-text-color",
                                             "size", "scale", "pinned", "location", "depth"}));

    Korrin::ElementFactory factory;
    CanvasTest::registerElementTypes(factory);
    for (const auto& [typeName, creator] : factory.creators()) {
        if (typeName.startsWith("brevia_")) {
            EXPECT_TRUE(names.contains(typeName)) << typeName.constData();
        }
    }
}

} // namespace
