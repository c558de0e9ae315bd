#include "sql/SqlTableNames.h"
#include "documents/ServerAttributeTypeDefinition.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerNodeTypeDefinition.h"

#include "support/ThrownText.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

using Korrin::ServerAttributeTypeDefinition;
using Korrin::ServerDocumentNodeTypes;
using Korrin::ServerNodeTypeDefinition;

ServerAttributeTypeDefinition attribute(const char* name, uint32_t typeId = 35)
{
    ServerAttributeTypeDefinition definition;
    definition.name = name;
    definition.typeId = typeId;
    return definition;
}

ServerNodeTypeDefinition nodeType(const char* name, std::initializer_list<const char*> attributes = {})
{
    ServerNodeTypeDefinition definition;
    definition.name = name;
    for (const char* a : attributes)
        definition.attributes.append(attribute(a));
    return definition;
}

TEST(ServerAttributeTypeDefinition, ComparableTypesAreTheSameIdOrOneOfThreeOneWayPairs)
{
    const std::vector<std::tuple<uint32_t, uint32_t, bool>> cases = {
        {2, 2, true},   {2, 48, true}, {48, 2, false}, {48, 48, true}, {9, 9, true},  {9, 47, true},
        {47, 9, false}, {11, 11, true}, {11, 34, true}, {34, 11, false}, {3, 3, true}, {3, 9, false},
        {35, 51, false}, {0x1000003, 0x1000003, true}, {0x1000003, 3, false},
    };
    for (const auto& [definitionType, otherType, expected] : cases) {
        const ServerAttributeTypeDefinition definition = attribute("a", definitionType);
        EXPECT_EQ(definition.isComparableType(otherType), expected) << definitionType << " accepts " << otherType;
    }
}

TEST(ServerAttributeTypeDefinition, VectorTypesHaveBit24Set)
{
    EXPECT_FALSE(attribute("a", 0xFFFFFF).isVectorType());
    EXPECT_TRUE(attribute("a", 0x1000000).isVectorType());
    EXPECT_TRUE(attribute("a", 0x1000035).isVectorType());
}

TEST(ServerNodeTypeDefinition, AttributeLookupNeedsTheExactNameAndAFittingType)
{
    ServerNodeTypeDefinition type = nodeType("note");
    type.attributes.append(attribute("color", 2));
    EXPECT_EQ(type.indexOfAttribute("color"), 0);
    EXPECT_EQ(type.indexOfAttribute("Color"), -1);
    ASSERT_NE(type.attributeTypeDefinition("color", 48), nullptr);
    EXPECT_EQ(type.attributeTypeDefinition("color", 48)->typeId, 2u);
    EXPECT_EQ(type.attributeTypeDefinition("color", 3), nullptr);
    EXPECT_EQ(type.attributeTypeDefinition("colour", 2), nullptr);
}

TEST(ServerNodeTypeDefinition, AddAttributeRefusesADuplicateName)
{
    ServerNodeTypeDefinition type = nodeType("note", {"title"});
    EXPECT_FALSE(type.addAttribute(attribute("title", 9)));
    EXPECT_EQ(type.attributes.size(), 1);
    EXPECT_EQ(type.attributes[0].typeId, 35u);
    EXPECT_TRUE(type.addAttribute(attribute("text")));
    EXPECT_EQ(type.attributes.size(), 2);
}

TEST(ServerNodeTypeDefinition, InheritingStopsAtTheFirstClashKeepingTheCopiesBeforeIt)
{
    ServerNodeTypeDefinition child = nodeType("child", {"own", "second"});
    const ServerNodeTypeDefinition parent = nodeType("parent", {"first", "second", "third"});
    EXPECT_FALSE(child.addAttributesFrom(parent));
    ASSERT_EQ(child.attributes.size(), 3);
    EXPECT_EQ(child.attributes[2].name, "first");
    EXPECT_TRUE(child.attributes[2].inherited);
    EXPECT_FALSE(child.attributes[0].inherited);

    ServerNodeTypeDefinition other = nodeType("other", {"own"});
    EXPECT_TRUE(other.addAttributesFrom(nodeType("empty")));
    EXPECT_TRUE(other.addAttributesFrom(nodeType("parent", {"a", "b"})));
    EXPECT_EQ(other.attributes.size(), 3);
}

TEST(ServerNodeTypeDefinition, ClearKeepsTheTransientFlag)
{
    ServerNodeTypeDefinition type = nodeType("note", {"title"});
    type.module = "m";
    type.version = 4;
    type.transient = true;
    type.clear();
    EXPECT_TRUE(type.name.isEmpty());
    EXPECT_TRUE(type.module.isEmpty());
    EXPECT_EQ(type.version, 0);
    EXPECT_TRUE(type.attributes.isEmpty());
    EXPECT_TRUE(type.transient);
}

TEST(ServerDocumentNodeTypes, AddTypeRefusesEmptyAndTakenNamesAndListsTheNewestFirst)
{
    ServerDocumentNodeTypes types("qv-brevia");
    EXPECT_FALSE(types.addType(nodeType("")));
    EXPECT_TRUE(types.addType(nodeType("a", {"first"})));
    EXPECT_FALSE(types.addType(nodeType("a", {"second"})));
    EXPECT_TRUE(types.addType(nodeType("b")));
    EXPECT_TRUE(types.addType(nodeType("c")));
    EXPECT_EQ(types.typeNames(), (QList<QByteArray>{"c", "b", "a"}));
    EXPECT_EQ(types.type("a").attributes[0].name, "first");
}

TEST(ServerDocumentNodeTypes, AnUnknownTypeThrowsWhereFindTypeAnswersNull)
{
    ServerDocumentNodeTypes types("qv-brevia");
    EXPECT_EQ(types.findType("note"), nullptr);
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { types.type("note"); }), "ServerDocumentNodeTypes::type # Not type for note");
}

TEST(NodeTableNames, TheParserReadsTableNamesInTheirSingularForm)
{
    const std::vector<std::pair<QByteArray, QByteArray>> cases = {
        {"canvas_documents", "canvas_document"}, {"server_index_folders", "server_index_folder"},
        {"shared_canvases", "shared_canvas"},    {"canvases", "canvas"},
        {"server_indexes", "server_index"},      {"indexes", "index"},
        {"nodes", "node"},                       {"news", "new"},
        {"glass", "glas"},                       {"data", "data"},
        {"", ""},                                {"s", ""},
    };
    for (const auto& [table, singular] : cases) {
        QByteArray name = table;
        Korrin::SqlTableNames::depluralize(name);
        EXPECT_EQ(name, singular) << table.constData();
    }
}

} // namespace
