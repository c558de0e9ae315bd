/*
 * Checks an attribute that stores a set of flags as bits per layer, together with the alias
 * attributes it creates on the same node for names marked in its table. The aliases are views:
 * reading or writing one works on the master's bits, so both sides share one state. Each layer
 * also has a mask of the bits it defines, and the effective value takes each bit from the highest
 * layer defining it, in the order HIGH_PRIORITY, EXPLICIT, LOW_PRIORITY, DEFAULT. The tests follow
 * this through notifications, style values, archives, shorthands and deletion.
 */
#include "ostrel/Archive.h"
#include "ostrel/ArchiveElement.h"
#include "ostrel/AttributeFlagsT.h"
#include "ostrel/FlagNames.h"
#include "ostrel/Node.h"
#include "ostrel/StyleValue.h"

#include "ferrow/ArrayMap.h"
#include "ferrow/BinaryData.h"
#include "ferrow/Trace.h"

#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Ostrel::Attribute;
using Ostrel::FlagNames;
using Ostrel::StyleValue;

// One value per bit, so that a mask can be compared with a combination of these: 5 is A and C.
enum class Bit : unsigned int { A = 1, B = 2, C = 4 };
using FlagAttr = Ostrel::AttributeT<Ferrow::FlagsT<Bit, unsigned int>>;
using ShorthandMap = Ferrow::ArrayMap<Attribute*, StyleValue>;

const FlagNames& abTable()
{
    // The attribute is given a pointer to this table, so the table is static and outlives the
    // attributes built on it. Bit 2, value 4, has no name here, which several tests use. Sorted by
    // name, the aliases are a at 0, ab at 1 and b at 2.
    static const FlagNames names{{"a", 1, true}, {"b", 2, true}, {"ab", 3, true}};
    return names;
}

StyleValue keywords(std::initializer_list<const char*> words)
{
    // An empty list gives a value without components, which the shorthand test uses as "no flags".
    StyleValue value;
    for (const char* word : words)
        value.append(StyleValue::Component::keyword(QString::fromLatin1(word)));
    return value;
}

// Provides a node with one master attribute on the table above and pointers to its three aliases.
// Destroying the node ends all four attributes, so the raw pointers here own nothing.
class FlagSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        flags = new FlagAttr(&node, "flags", &abTable()); // owned by the node
        // The aliases are made while the master is constructed, so they can be looked up on the
        // node by name right away.
        a = node.attribute("a");
        b = node.attribute("b");
        ab = node.attribute("ab");
    }

    unsigned int value(Attribute::Layer layer = Attribute::CURRENT_VALUE) const
    {
        // By default this reads the effective value merged from the layers; with a named layer it
        // reads the bits stored on that layer alone.
        return static_cast<unsigned int>(flags->asInt(nullptr, layer));
    }

    // Records change notifications of the master and its aliases in order.
    void watchChanges()
    {
        // The cast gives the list a single element type, without which the compiler cannot deduce
        // it from a FlagAttr pointer and three Attribute pointers.
        for (Attribute* attribute : {static_cast<Attribute*>(flags), a, b, ab})
            attribute->addListener([this](Attribute* changed, int) { changes.push_back(changed->name()); },
                                   Attribute::ROLE_CHANGE);
    }

    Ostrel::Node node;
    FlagAttr* flags = nullptr;
    Attribute* a = nullptr;
    Attribute* b = nullptr;
    Attribute* ab = nullptr;
    std::vector<QByteArray> changes;
};

TEST_F(FlagSetTest, BuildsOneAliasPerTableAliasOnTheSameHost)
{
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(flags->aliases().size(), 3u);
    EXPECT_EQ(flags->type(), QByteArray("flags"));
    EXPECT_EQ(a->type(), QByteArray("flag"));
    EXPECT_EQ(flags->alias(1)->master(), flags);
    EXPECT_EQ(flags->alias(1)->name(), QByteArray("ab"));
    EXPECT_EQ(value(), 0u);
    // DEFAULT is defined from the start with the value 0, which is why CURRENT_VALUE counts as
    // defined although nothing has been set.
    EXPECT_TRUE(flags->isValueDefinedOnLayer(Attribute::DEFAULT));
    EXPECT_FALSE(flags->isValueDefinedOnLayer(Attribute::EXPLICIT));
    EXPECT_TRUE(flags->isValueDefinedOnLayer(Attribute::CURRENT_VALUE));
    EXPECT_TRUE(a->isValueDefinedOnLayer(Attribute::DEFAULT));
    EXPECT_FALSE(a->isValueDefinedOnLayer(Attribute::EXPLICIT));
}

TEST(FlagSetNamesTest, ChoosesWidestNamesFirstAndDropsUncoveredBits)
{
    const FlagNames ab{{"a", 1, true}, {"b", 2, true}, {"ab", 3, true}};
    // Zero-mask names stand in only when nothing else was written.
    const FlagNames xyz{{"z", 4, false}, {"y", 2, false}, {"x", 1, false}, {"yz", 6, false}, {"none", 0, false},
                        {"all", 0, false}};
    struct Case {
        const FlagNames& names;
        unsigned int value;
        const char* text;
    };
    // Names covering more bits go first, then name order: 7 gives "yz" for 6 and "x" for the rest,
    // while 5 gives "x z" because "yz" would need bit 1 too. In 9 the bit worth 8 has no name and
    // is dropped. In 8 nothing is left to write, so a zero-mask name steps in, "all" before "none"
    // by name; the first table has no such name and gives empty text.
    const Case cases[] = {
        {ab, 3, "ab"}, {ab, 1, "a"},        {ab, 2, "b"},       {ab, 4, ""},    {ab, 7, "ab"},
        {ab, 0, ""},   {xyz, 0, "all"},     {xyz, 7, "yz x"},   {xyz, 5, "x z"}, {xyz, 8, "all"},
        {xyz, 2, "y"}, {xyz, 9, "x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ostrel::AttributeFlags::namesOf(c.names, c.value), QString(c.text)) << c.value;
}

TEST_F(FlagSetTest, EffectiveBitsComeFromTheHighestLayerDefiningThem)
{
    // 5 is binary 101. The alias b adds bit 1 from above and makes it 7; a then defines bit 0 as 0
    // on LOW_PRIORITY, which hides the default 1 and leaves 6.
    flags->setValue(5, Attribute::DEFAULT);
    EXPECT_EQ(value(), 5u);
    // An alias defines only its own bits on a layer.
    b->set(1, Attribute::HIGH_PRIORITY);
    EXPECT_EQ(value(), 7u);
    a->set(0, Attribute::LOW_PRIORITY);
    EXPECT_EQ(value(), 6u);
    // A bit defined as 0 differs from an undefined one: the mask is 1 although the layer's value
    // is 0.
    EXPECT_EQ(flags->layerMask(Attribute::LOW_PRIORITY), 1u);
    EXPECT_EQ(value(Attribute::LOW_PRIORITY), 0u);
    EXPECT_EQ(value(Attribute::HIGH_PRIORITY), 2u);
    // A whole-value write defines every bit of its layer.
    flags->setValue(0, Attribute::EXPLICIT);
    // The zeros on EXPLICIT hide both lower layers, and only bit 1 from HIGH_PRIORITY is left.
    EXPECT_EQ(value(), 2u);
    flags->clearValue(Attribute::HIGH_PRIORITY);
    EXPECT_EQ(value(), 0u);
    flags->clearValue(Attribute::EXPLICIT);
    EXPECT_EQ(value(), 4u); // bit 0 from LOW_PRIORITY (0), bit 2 from DEFAULT
    EXPECT_FALSE(flags->isValueDefinedOnLayer(Attribute::EXPLICIT));
    // Bit 2 is set but has no name in the table, so the text is empty although the value is 4.
    EXPECT_EQ(flags->asString(), QString(""));
    EXPECT_EQ(flags->flags(), FlagAttr::Flags(Bit::C));
}

TEST_F(FlagSetTest, AliasReadsItsBitsPerLayer)
{
    flags->setValue(1, Attribute::DEFAULT);
    b->set(1, Attribute::EXPLICIT);
    struct Case {
        Attribute* alias;
        Attribute::Layer layer;
        int value;
        bool defined;
    };
    // The composite ab is 1 only if both of its bits are set. Its current value takes bit 0 from
    // DEFAULT and bit 1 from EXPLICIT. On EXPLICIT alone it counts as undefined, since just one of
    // its two bits is defined there. On DEFAULT both are defined, but bit 1 is 0, so it reads 0.
    const Case cases[] = {
        {a, Attribute::CURRENT_VALUE, 1, true},  {b, Attribute::CURRENT_VALUE, 1, true},
        {ab, Attribute::CURRENT_VALUE, 1, true}, {a, Attribute::DEFAULT, 1, true},
        {b, Attribute::DEFAULT, 0, true},        {ab, Attribute::DEFAULT, 0, true},
        {a, Attribute::EXPLICIT, 0, false},      {b, Attribute::EXPLICIT, 1, true},
        {ab, Attribute::EXPLICIT, 0, false},     {a, Attribute::HIGH_PRIORITY, 0, false},
    };
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(c.alias->asInt(&ok, c.layer), c.value) << c.alias->name().constData() << " " << c.layer;
        // Reading a layer on which the alias is undefined still succeeds and gives 0;
        // isValueDefinedOnLayer() has to be asked to tell that from a real 0.
        EXPECT_TRUE(ok);
        EXPECT_EQ(c.alias->asString(nullptr, c.layer), c.value ? QString("true") : QString("false"));
        EXPECT_EQ(c.alias->isValueDefinedOnLayer(c.layer), c.defined) << c.alias->name().constData();
    }
    b->clearValue(Attribute::EXPLICIT);
    EXPECT_EQ(value(), 1u);
    // That was the only bit defined on the layer, so the mask returns to 0 and the whole layer is
    // undefined again.
    EXPECT_EQ(flags->layerMask(Attribute::EXPLICIT), 0u);
}

TEST_F(FlagSetTest, AliasChangesAreAnnouncedBeforeTheMasterAndOnlyForRealChanges)
{
    watchChanges();
    a->set(1, Attribute::EXPLICIT);
    // ab is announced although it still reads false with one of its two bits set: an alias is told
    // as soon as one of its bits changes. The aliases come in name order and the master last.
    EXPECT_EQ(changes, (std::vector<QByteArray>{"a", "ab", "flags"}));
    changes.clear();
    a->set(1, Attribute::EXPLICIT); // same value
    flags->setValue(1, Attribute::LOW_PRIORITY); // hidden below EXPLICIT
    EXPECT_TRUE(changes.empty());
    flags->setValue(3, Attribute::HIGH_PRIORITY);
    // The value goes from 1 to 3, so only bit 1 changes and a is not announced.
    EXPECT_EQ(changes, (std::vector<QByteArray>{"ab", "b", "flags"}));
}

TEST_F(FlagSetTest, KeywordStyleValuesSetTheOrOfTheirMasks)
{
    // Keywords match in either case, and their masks are combined: 1 | 2 = 3.
    EXPECT_TRUE(flags->set(keywords({"A", "b"}), Attribute::LOW_PRIORITY));
    EXPECT_EQ(value(Attribute::LOW_PRIORITY), 3u);
    EXPECT_EQ(flags->asString(), QString("ab"));

    struct Refused {
        StyleValue value;
        const char* why;
    };
    // The first row begins with a valid word. Its mask must not be stored before the unknown word
    // is met, so the words are checked as a whole before the layer changes.
    const Refused refused[] = {
        {keywords({"a", "bogus"}), "unknown word"},
        {StyleValue(), "no components"},
        {StyleValue(StyleValue::Component::number(3)), "number instead of keyword"},
    };
    for (const Refused& r : refused) {
        EXPECT_FALSE(flags->set(r.value, Attribute::EXPLICIT)) << r.why;
        EXPECT_FALSE(flags->isValueDefinedOnLayer(Attribute::EXPLICIT)) << r.why;
    }
    EXPECT_EQ(value(), 3u);
}

TEST_F(FlagSetTest, DeserializeReadsNumbersOrNamesOnExplicit)
{
    struct Case {
        const char* text;
        bool accepted;
        unsigned int explicitValue;
    };
    // A number is taken as the mask itself, so 5 is accepted although bit 2 has no name. Other
    // text is split at white space into names in either case, and empty text means 0.
    const Case cases[] = {
        {"5", true, 5}, {"a  B", true, 3}, {"\tab\n", true, 3}, {"", true, 0}, {"a bogus", false, 77},
    };
    for (const Case& c : cases) {
        // Each row starts from 77, a value that no accepted row yields, so a refused text can be
        // seen to leave the layer as it was.
        flags->setValue(77, Attribute::EXPLICIT);
        Ostrel::ArchiveElement element("flags");
        element.set(QString::fromLatin1(c.text));
        EXPECT_EQ(flags->deserialize(element), c.accepted) << c.text;
        EXPECT_EQ(value(Attribute::EXPLICIT), c.explicitValue) << c.text;
    }
}

TEST_F(FlagSetTest, NumbersThroughEventsAndTheDeprecatedSetter)
{
    Ferrow::BinaryData data;
    data.writeInt32(2);
    // The event reads one 32-bit integer from its data and writes it as a whole value to EXPLICIT.
    flags->eventProcess("set", data);
    EXPECT_EQ(value(Attribute::EXPLICIT), 2u);
    Ferrow::BinaryData empty;
    flags->eventProcess("set", empty); // nothing to read: unchanged
    EXPECT_EQ(value(), 2u);

    std::vector<QByteArray> warnings;
    {
        TestSupport::TraceCapture capture;
        EXPECT_TRUE(flags->set(1, Attribute::HIGH_PRIORITY));
        // The lines are copied out while the capture still exists; the inner scope ends it
        // directly afterwards.
        warnings = capture.lines(Ferrow::Trace::Warning);
    }
    // The number was written as a whole value to HIGH_PRIORITY and therefore hides the 2 that is
    // still on EXPLICIT.
    EXPECT_EQ(value(), 1u);
    EXPECT_EQ(warnings,
              std::vector<QByteArray>{"AttributeFlagsT::set # using deprecated functionality, do not set flags with numbers"});
}

TEST_F(FlagSetTest, CurrentLayerWritesAreRefusedWithWarnings)
{
    flags->setValue(1, Attribute::EXPLICIT);
    std::vector<QByteArray> warnings;
    {
        TestSupport::TraceCapture capture;
        flags->setValue(2, Attribute::CURRENT_VALUE);
        flags->clearValue(Attribute::CURRENT_LAYER);
        // The alias returns true because the input was understood, although nothing is stored.
        // Callers cannot detect a refused layer from the result; only the warning shows it.
        EXPECT_TRUE(b->set(1, Attribute::CURRENT_VALUE));
        EXPECT_TRUE(b->set(keywords({"on"}), Attribute::CURRENT_LAYER));
        a->clearValue(Attribute::CURRENT_VALUE);
        warnings = capture.lines(Ferrow::Trace::Warning);
    }
    EXPECT_EQ(value(), 1u);
    // The mask still has all bits set, so the refused clears did not touch EXPLICIT either.
    EXPECT_EQ(flags->layerMask(Attribute::EXPLICIT), 0xffffffffu);
    // One warning per call, in call order. Calls on the master name setValue and clearValue; those
    // on the aliases name setFlags and clearFlags, the master's functions that take a mask.
    EXPECT_EQ(warnings, (std::vector<QByteArray>{
                                    "AttributeFlag::setValue # CURRENT_LAYER / CURRENT_VALUE not supported",
                                    "AttributeFlag::clearValue # CURRENT_LAYER / CURRENT_VALUE not supported",
                                    "AttributeFlag::setFlags # CURRENT_LAYER / CURRENT_VALUE not supported",
                                    "AttributeFlag::setFlags # CURRENT_LAYER / CURRENT_VALUE not supported",
                                    "AttributeFlag::clearFlags # CURRENT_LAYER / CURRENT_VALUE not supported",
                                }));
}

TEST_F(FlagSetTest, SetAsDefaultsFoldsExplicitBitsIntoTheDefaults)
{
    flags->setAsDefaults(); // nothing explicit: nothing happens
    EXPECT_EQ(flags->layerMask(Attribute::DEFAULT), 0xffffffffu);
    flags->setValue(6, Attribute::DEFAULT);
    a->set(1, Attribute::EXPLICIT);
    b->set(0, Attribute::EXPLICIT);
    EXPECT_EQ(value(), 5u);
    // EXPLICIT defines bits 0 and 1, mask 3, with the value 1. Folding keeps the other default
    // bits and takes these two over: (6 & ~3) | 1 = 5. EXPLICIT is then cleared, so the effective
    // value does not change.
    flags->setAsDefaults();
    EXPECT_EQ(value(Attribute::DEFAULT), 5u);
    EXPECT_EQ(flags->layerMask(Attribute::EXPLICIT), 0u);
    EXPECT_EQ(value(), 5u);
}

TEST_F(FlagSetTest, AliasTextForms)
{
    struct Case {
        const char* text;
        bool accepted;
        int after; // the alias on EXPLICIT afterwards; -1 undefined
    };
    // Archive text is trimmed but must match in lower case, so "True" is refused. Empty text is
    // accepted and leaves the alias undefined, which keeps it apart from "false".
    const Case cases[] = {
        {"true", true, 1}, {" on ", true, 1}, {"yes", true, 1}, {"false", true, 0}, {"off", true, 0},
        {"no", true, 0},   {"", true, -1},    {"True", false, -1}, {"1", false, -1},
    };
    for (const Case& c : cases) {
        // Each row starts undefined, or a refused text would show the result of the row before.
        b->clearValue(Attribute::EXPLICIT);
        Ostrel::ArchiveElement element("bool");
        element.set(QString::fromLatin1(c.text));
        EXPECT_EQ(b->deserialize(element), c.accepted) << c.text;
        if (c.after < 0)
            EXPECT_FALSE(b->isValueDefinedOnLayer(Attribute::EXPLICIT)) << c.text;
        else
            EXPECT_EQ(b->asInt(nullptr, Attribute::EXPLICIT), c.after) << c.text;
    }

    // Unlike archive text, style keywords match in either case.
    EXPECT_TRUE(b->set(keywords({"ON"})));
    EXPECT_EQ(value(), 2u);
    EXPECT_TRUE(b->set(keywords({"No"})));
    EXPECT_EQ(value(), 0u);
    // An alias takes exactly one component, and it has to be a known keyword.
    EXPECT_FALSE(b->set(keywords({"on", "off"})));
    EXPECT_FALSE(b->set(keywords({"maybe"})));
    EXPECT_FALSE(b->set(StyleValue(StyleValue::Component::number(1, Attribute::UNIT_PIXELS))));
}

TEST_F(FlagSetTest, AliasSerialisesTheHighestRequestedDefinedLayer)
{
    flags->setValue(1, Attribute::DEFAULT);
    flags->setValue(3, Attribute::HIGH_PRIORITY);
    struct Case {
        int options;
        const char* text; // nullptr: null element
    };
    // With ALL_LAYERS the search ends at HIGH_PRIORITY, where both bits are set. DEFAULT holds
    // only bit 0, so ab is neither true nor false there and is written as empty text. EXPLICIT
    // does not define ab, which gives a null element when it is the only layer asked for; together
    // with DEFAULT the search goes on down.
    const Case cases[] = {
        {Ostrel::Archive::ALL_LAYERS, "true"},
        {Ostrel::Archive::LAYER_DEFAULT, ""}, // ab is only partly set on DEFAULT
        {Ostrel::Archive::LAYER_EXPLICIT, nullptr},
        {Ostrel::Archive::LAYER_EXPLICIT | Ostrel::Archive::LAYER_DEFAULT, ""},
    };
    for (const Case& c : cases) {
        Ostrel::Archive archive(c.options);
        const Ostrel::ArchiveElement element = ab->serialize(archive);
        if (!c.text) {
            EXPECT_TRUE(element.isNull()) << c.options;
            continue;
        }
        ASSERT_FALSE(element.isNull()) << c.options;
        EXPECT_EQ(element.get(), QString(c.text)) << c.options;
        EXPECT_EQ(element.name(), QString("ab"));
        EXPECT_EQ(element.attribute("type"), QString("flag"));
    }
    Ostrel::Archive defaults(Ostrel::Archive::LAYER_DEFAULT);
    EXPECT_EQ(b->serialize(defaults).get(), QString("false"));
    EXPECT_EQ(a->serialize(defaults).get(), QString("true"));
}

float entry(const ShorthandMap& map, Attribute* attribute)
{
    auto it = map.find(attribute);
    // Entries hold 0 or 1 in their first component, so -1 can stand for an absent entry.
    return it == map.end() ? -1.0f : it->second.asFloat(0);
}

TEST_F(FlagSetTest, ShorthandExpandsIntoAliasEntries)
{
    struct Case {
        std::initializer_list<const char*> words;
        bool accepted;
        float a, b, ab; // -1: no entry
    };
    // Each single-bit alias gets an entry, 1 if a word covers it and 0 otherwise, so an empty
    // value switches both off. In the refused row the entries for a and b have been written all
    // the same, so the map's contents are no sign of success and the result has to be checked.
    const Case cases[] = {
        {{"ab"}, true, 1, 1, -1}, // a composite switches on its components
        {{"B"}, true, 0, 1, -1},
        {{}, true, 0, 0, -1},
        {{"a", "nope"}, false, 1, 0, -1},
    };
    for (const Case& c : cases) {
        ShorthandMap map;
        map[a] = StyleValue(StyleValue::Component::number(9)); // replaced, not added twice
        EXPECT_EQ(flags->handleShorthand(keywords(c.words), map), c.accepted);
        EXPECT_EQ(entry(map, a), c.a);
        EXPECT_EQ(entry(map, b), c.b);
        EXPECT_EQ(entry(map, ab), c.ab);
        EXPECT_EQ(map.size(), 2u);
    }

    ShorthandMap map;
    const StyleValue on = keywords({"on"});
    // A composite alias passes the value it was given on to its components as it is, here the
    // keyword and not a number. A single-bit alias has no components to expand into and refuses.
    EXPECT_TRUE(ab->handleShorthand(on, map));
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.value(a).asKeyword(0), QString("on"));
    EXPECT_EQ(map.value(b).asKeyword(0), QString("on"));
    EXPECT_FALSE(a->handleShorthand(on, map));
}

TEST(FlagSetShorthandTest, WordsWithoutAnAliasOrIncompleteCompositesAreRefused)
{
    const FlagNames names{{"x", 1, true}, {"xy", 3, true}, {"plain", 4, false}, {"nothing", 0, false}};
    Ostrel::Node node;
    auto* flags = new FlagAttr(&node, "f", &names);
    Attribute* x = node.attribute("x");
    Attribute* xy = node.attribute("xy");
    ASSERT_NE(xy, nullptr);
    ShorthandMap map;
    // Bit 1 of xy has no alias of its own, so xy has no components and cannot expand. The next
    // word is refused because "plain" has no alias that could receive an entry.
    EXPECT_FALSE(xy->handleShorthand(keywords({"on"}), map));
    EXPECT_FALSE(flags->handleShorthand(keywords({"plain"}), map));
    // A refused call may leave entries behind, so the map is emptied before the next check.
    map.clear();
    // xy has no components, so it is itself a plain alias; a zero-mask word adds nothing.
    EXPECT_TRUE(flags->handleShorthand(keywords({"xy", "nothing"}), map));
    EXPECT_EQ(entry(map, xy), 1.0f);
    // x is not named by a word and gets 0, although its bit is also part of xy.
    EXPECT_EQ(entry(map, x), 0.0f);
}

TEST(FlagSetEmptyTableTest, ErrorFlagsHaveNoNamesAndNoAliases)
{
    Ostrel::Node node;
    const FlagNames empty{};
    auto* flags = new FlagAttr(&node, {}, &empty);
    auto* unnamed = new FlagAttr(nullptr, {}, nullptr); // no host, no table
    // Without a host nothing else deletes this attribute, so the pointer here owns it; the other
    // one belongs to the node.
    std::unique_ptr<FlagAttr> owner(unnamed);
    for (FlagAttr* attribute : {flags, unnamed}) {
        EXPECT_TRUE(attribute->aliases().empty());
        EXPECT_FALSE(attribute->set(keywords({"anything"})));
        Ostrel::ArchiveElement element("flags");
        element.set("5");
        // Numbers need no names, so both attributes read "5" and keep bits 1 and 4, while keywords
        // are refused and the text form stays empty.
        EXPECT_TRUE(attribute->deserialize(element));
        EXPECT_EQ(attribute->asInt(), 5);
        EXPECT_EQ(attribute->asString(), QString(""));
        EXPECT_EQ(attribute->flags(), FlagAttr::Flags(Bit::A) | FlagAttr::Flags(Bit::C));
    }
    // Only the hosted attribute is on the node, and no alias was added beside it.
    EXPECT_EQ(node.attributes().size(), 1u);
}

TEST(FlagSetLifetimeTest, AliasesLiveExactlyAsLongAsTheMaster)
{
    Ostrel::Node node;
    auto* flags = new FlagAttr(&node, "flags", &abTable());
    // The master and its three aliases.
    ASSERT_EQ(node.attributes().size(), 4u);
    // Starts at -1 so that a listener that was not called differs from one that found no alias.
    int aliasesAtDeletion = -1;
    flags->addListener([&](Attribute*, int) { aliasesAtDeletion = node.attribute("ab") ? 1 : 0; },
                       Attribute::ROLE_DELETE);
    // Deleting the master tells its ROLE_DELETE listeners while the aliases can still be found on
    // the node. Afterwards the aliases are gone too, and the node no longer lists any of the four,
    // so it does not delete them a second time.
    delete flags;
    EXPECT_EQ(aliasesAtDeletion, 1);
    EXPECT_TRUE(node.attributes().empty());
}

} // namespace
