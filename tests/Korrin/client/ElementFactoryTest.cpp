#include "client/AssetContainer.h"
#include "client/Element.h"
#include "client/ElementFactory.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class Note : public Korrin::Element
{
};

class TransientRoot : public Korrin::Element
{
};

TEST(Element, InitNameMakesOneGuidAndKeepsIt)
{
    Korrin::Element element;
    element.initName();
    const QByteArray guid = element.guid();
    EXPECT_EQ(guid.size(), 36);
    EXPECT_EQ(guid, guid.toLower());
    EXPECT_EQ(element.name(), guid);
    element.initName();
    EXPECT_EQ(element.guid(), guid);
    EXPECT_EQ(element.name(), guid);
}

TEST(Element, InitNameCopiesAGivenGuid)
{
    Korrin::Element element;
    element.setGuid("given-guid");
    element.initName();
    EXPECT_EQ(element.name(), QByteArray("given-guid"));
    EXPECT_EQ(element.flags(), 0);
}

TEST(ElementFactory, BuiltInTypesMapBothWaysAndTheFirstRegistrationWins)
{
    Korrin::ElementFactory factory;
    std::unique_ptr<Korrin::Element> node(factory.creators().at("node")());
    std::unique_ptr<Korrin::Element> assets(factory.creators().at("asset_container")());
    EXPECT_EQ(factory.typeNameOf(*node), QByteArray("node"));
    EXPECT_NE(dynamic_cast<Korrin::AssetContainer*>(assets.get()), nullptr);
    EXPECT_EQ(factory.typeNameOf(*assets), QByteArray("asset_container"));

    EXPECT_FALSE(factory.addFactory<Note>("node"));
    EXPECT_TRUE(factory.addFactory<Note>("brevia_note"));
    EXPECT_FALSE(factory.addFactory<Note>("brevia_other_note"));
    Note note;
    EXPECT_EQ(factory.typeNameOf(note), QByteArray("brevia_note"));
    EXPECT_EQ(factory.create("brevia_other_note"), nullptr);
}

TEST(ElementFactory, TransientRootRegistersItsTypeOrRenamesTheClass)
{
    Korrin::ElementFactory factory;
    EXPECT_EQ(factory.createTransientRoot(), nullptr);
    factory.setTransientRoot<TransientRoot>("brevia_transient");
    std::unique_ptr<Korrin::Element> root(factory.createTransientRoot());
    EXPECT_NE(dynamic_cast<TransientRoot*>(root.get()), nullptr);
    EXPECT_TRUE(factory.contains("brevia_transient"));
    EXPECT_EQ(factory.typeNameOf(*root), QByteArray("brevia_transient"));

    Korrin::ElementFactory other;
    other.setTransientRoot<Note>("node");
    Note note;
    EXPECT_EQ(other.typeNameOf(note), QByteArray("node"));
    std::unique_ptr<Korrin::Element> made(other.createTransientRoot());
    EXPECT_NE(dynamic_cast<Note*>(made.get()), nullptr);
}

} // namespace
