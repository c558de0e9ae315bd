// The data model's enumeration attributes: every name table row both ways, unknown names and numbers
// refused without a change, names case-insensitive but exact, numbers in archives, and the playback
// state's acceptance of any integer.
#include "quillon/values/AccessModeNames.h"
#include "quillon/values/CanvasBackgroundNames.h"
#include "quillon/values/ConnectorNames.h"
#include "quillon/values/PlaybackState.h"
#include "quillon/values/SlideTransitionNames.h"

#include "ferrow/BinaryData.h"
#include "ostrel/Archive.h"
#include "ostrel/ArchiveElement.h"
#include "ostrel/AttributeT.h"
#include "ostrel/Node.h"
#include "ostrel/TransitionManagerT.h"
#include "ostrel/TransitionParameters.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Ostrel::Attribute;

// One attribute of the system, type-erased, with its table as the Part gives it.
struct EnumAttributeCase
{
    const char* attributeName;
    // Each call builds a new attribute, so no check starts from a value that an earlier one set.
    std::function<std::unique_ptr<Attribute>(Ostrel::Node*)> make;
    // Name and number pairs as the tests expect them, written out here instead of read from the
    // table, so that a changed table shows up as a failure. The refusal test builds its near
    // misses from the first row.
    std::vector<std::pair<const char*, int>> rows;
    int defaultValue;
    const char* typeText;
    // Repeats the flag handed to maker: it is the expected result of set(5), set(-1) and an
    // archived 77, and of the ok flag of asInt.
    bool anyInteger;
};

// The returned lambda runs after this call has ended, so it copies its captures. The name and the
// table are still pointers, and what they point to has to outlive the case list.
template <typename E>
std::function<std::unique_ptr<Attribute>(Ostrel::Node*)> maker(const char* name, E defaultValue,
                                                               const Ostrel::EnumNames* table, bool anyInteger = false)
{
    return [=](Ostrel::Node* host) {
        auto a = std::make_unique<Ostrel::AttributeT<E>>(host, name, defaultValue, table);
        // Set while the pointer still has its concrete type; the next line erases E, which lets
        // cases of different enumerations share one vector.
        a->setAcceptsIntegers(anyInteger);
        return std::unique_ptr<Attribute>(std::move(a));
    };
}

// The default appears twice in a case, as an enumerator for the factory and as the number expected
// from asInt, and the two have to agree: CanvasBackgroundFitType::Fit goes with 1, its row's
// number. A new attribute needs only an entry here for the three table-driven tests to cover it.
std::vector<EnumAttributeCase> cases()
{
    using namespace Quillon;
    const std::vector<std::pair<const char*, int>> tips{{"none", 0}, {"solid-equilateral-triangle", 1}};
    // Its highest number, 4, is the largest in all the tables, so the 5 in the refusal test is
    // outside each of them.
    const std::vector<std::pair<const char*, int>> access{{"none", 0}, {"view", 1}, {"edit", 2}, {"owner", 3}, {"nobody", 4}};
    return {
        {"background-type", maker("background-type", CanvasBackgroundType::Solid, &backgroundTypes()),
         {{"solid", 0}, {"image", 1}, {"effect01", 2}}, 0, "enum:Quillon::CanvasBackgroundType", false},
        {"background-image-size", maker("background-image-size", CanvasBackgroundFitType::Fit, &backgroundImageFitTypes()),
         {{"fill", 0}, {"fit", 1}, {"stretch", 2}, {"tile", 3}}, 1, "enum:Quillon::CanvasBackgroundFitType", false},
        {"connector-type", maker("connector-type", ConnectorType::Curve, &connectorTypes()), {{"curve", 0}}, 0,
         "enum:Quillon::ConnectorType", false},
        {"src-tip", maker("src-tip", LineTip::None, &lineTips()), tips, 0, "enum:Quillon::LineTip", false},
        {"dst-tip", maker("dst-tip", LineTip::None, &lineTips()), tips, 0, "enum:Quillon::LineTip", false},
        {"transition-type", maker("transition-type", SlideTransitionType::PanAndZoom, &transitionTypes()),
         {{"none", 0}, {"pan-and-zoom", 1}, {"fade", 2}}, 1, "enum:Quillon::SlideTransitionType", false},
        {"playback-state", maker("playback-state", PlaybackState::Stopped, &playbackStateNames(), true),
         {{"stopped", 0}, {"playing", 1}, {"paused", 2}}, 0, "enum:Quillon::PlaybackState", true},
        {".local-access", maker(".local-access", Korrin::Permission::None, &accessModes()), access, 0,
         "enum:Korrin::Permission", false},
    };
}

// The listener keeps this object's address, so a Counter has to stay in place while its attribute
// can still change. It counts only what happens after it was attached.
struct Counter
{
    explicit Counter(Attribute& a) { a.addListener([this](Attribute*, int) { ++count; }, Attribute::ROLE_CHANGE); }
    int count = 0;
};

TEST(EnumerationAttributes, DefaultsAndTypeTexts)
{
    for (const EnumAttributeCase& c : cases()) {
        SCOPED_TRACE(c.attributeName);
        Ostrel::Node host;
        const std::unique_ptr<Attribute> a = c.make(&host);
        EXPECT_EQ(host.attribute(c.attributeName), a.get());
        // Starts as the opposite of the expected answer, so the check fails if asInt leaves it
        // alone: true for the attributes that refuse free integers, where false has to come back,
        // and false for the playback state.
        bool ok = !c.anyInteger;
        EXPECT_EQ(a->asInt(&ok), c.defaultValue);
        EXPECT_EQ(ok, c.anyInteger); // only the playback state reports integers as accepted
        EXPECT_EQ(a->type(), QByteArray(c.typeText));
        EXPECT_FALSE(a->isValueDefinedOnLayer(Attribute::EXPLICIT));
    }
}

TEST(EnumerationAttributes, EveryRowByNameAndByNumber)
{
    for (const EnumAttributeCase& c : cases()) {
        for (const auto& [name, value] : c.rows) {
            SCOPED_TRACE(std::string(c.attributeName) + " " + name);
            Ostrel::Node host;
            const std::unique_ptr<Attribute> byName = c.make(&host);
            // The upper-case spelling goes in and the table's spelling comes out: FIT is stored as
            // 1 and read back as fit.
            EXPECT_TRUE(byName->set(QString::fromLatin1(name).toUpper()));
            EXPECT_EQ(byName->asInt(), value);
            EXPECT_EQ(byName->asString(), QString::fromLatin1(name));
            const std::unique_ptr<Attribute> byNumber = c.make(nullptr);
            EXPECT_TRUE(byNumber->set(value));
            EXPECT_EQ(byNumber->asString(nullptr, Attribute::EXPLICIT), QString::fromLatin1(name));

            // Archives hold the number; either the number or the name reads back.
            Ostrel::Archive archive(Ostrel::Archive::LAYER_EXPLICIT);
            const Ostrel::ArchiveElement element = byName->serialize(archive);
            // Fatal, since the checks below read the element.
            ASSERT_FALSE(element.isNull());
            EXPECT_EQ(element.get(), QString::number(value));
            EXPECT_EQ(element.attribute(QStringLiteral("type")), QString::fromLatin1(c.typeText));
            const std::unique_ptr<Attribute> fromNumber = c.make(nullptr);
            // Digits count as a number here, although set() refuses the text "1" in the refusal
            // test: reading an archive takes them, setting a text does not.
            EXPECT_TRUE(fromNumber->deserialize(element));
            EXPECT_EQ(fromNumber->asInt(), value);
            Ostrel::ArchiveElement named(QStringLiteral("e"));
            named.set(QString::fromLatin1(name));
            const std::unique_ptr<Attribute> fromName = c.make(nullptr);
            EXPECT_TRUE(fromName->deserialize(named));
            EXPECT_EQ(fromName->asInt(), value);

            Ferrow::BinaryData data;
            data.writeString(QByteArray(name).toUpper());
            const std::unique_ptr<Attribute> fromEvent = c.make(nullptr);
            fromEvent->eventProcess("", data);
            EXPECT_EQ(fromEvent->asInt(), value);
            EXPECT_TRUE(fromEvent->isValueDefinedOnLayer(Attribute::EXPLICIT));
        }
    }
}

TEST(EnumerationAttributes, UnknownNamesAndNumbersAreRefusedWithoutChange)
{
    for (const EnumAttributeCase& c : cases()) {
        SCOPED_TRACE(c.attributeName);
        const std::unique_ptr<Attribute> a = c.make(nullptr);
        Counter changes(*a);
        const QString first = QString::fromLatin1(c.rows.front().first);
        // Near misses of a valid name. For none they are the name with a space before or after it,
        // non and nones; then digits as text, a null string and a name with a stray character. The
        // playback state has to refuse them too, as its tolerance covers integers, not texts.
        const QString refusedTexts[] = {QStringLiteral(" ") + first, first + QStringLiteral(" "), first.left(first.size() - 1),
                                        first + QStringLiteral("s"), QStringLiteral("1"), QString(), QStringLiteral("fade!")};
        for (const QString& text : refusedTexts)
            EXPECT_FALSE(a->set(text)) << text.toStdString();
        // The name is valid; the percentage unit alone is the reason to refuse it.
        EXPECT_FALSE(a->set(first, Attribute::EXPLICIT, Attribute::UNIT_PERCENTAGE));
        EXPECT_EQ(a->set(5), c.anyInteger);
        EXPECT_EQ(a->set(-1), c.anyInteger);
        Ostrel::ArchiveElement unknown(QStringLiteral("e"));
        unknown.set(QStringLiteral("sideways"));
        EXPECT_FALSE(a->deserialize(unknown));
        Ostrel::ArchiveElement badNumber(QStringLiteral("e"));
        badNumber.set(QStringLiteral("77"));
        EXPECT_EQ(a->deserialize(badNumber), c.anyInteger);
        Ferrow::BinaryData unknownEvent;
        unknownEvent.writeString("sideways");
        // No result of an event is checked here, so the counter and the layer below show whether
        // it changed anything.
        a->eventProcess("", unknownEvent);
        Ferrow::BinaryData unreadable(QByteArray("abc", 3));
        a->eventProcess("", unreadable);
        // The playback state has by now taken 5, -1 and 77, so only the other attributes must
        // still be untouched. The counter was attached before the first attempt, so a zero covers
        // each of them.
        if (!c.anyInteger) {
            EXPECT_EQ(changes.count, 0);
            EXPECT_FALSE(a->isValueDefinedOnLayer(Attribute::EXPLICIT));
            EXPECT_EQ(a->asInt(), c.defaultValue);
        }
    }
}

TEST(EnumerationAttributes, SharedNamesBelongToTheirOwnTables)
{
    // Starts away from none, so that setting none is a real change. No table is passed here,
    // unlike in maker.
    Ostrel::AttributeT<Quillon::LineTip> tip(nullptr, "src-tip", Quillon::LineTip::SolidEquilateralTriangle);
    Ostrel::AttributeT<Quillon::SlideTransitionType> slide(nullptr, "transition-type", Quillon::SlideTransitionType::Fade);
    Ostrel::AttributeT<Quillon::ConnectorType> shape(nullptr, "connector-type");
    EXPECT_TRUE(tip.set(QStringLiteral("none")));
    EXPECT_TRUE(slide.set(QStringLiteral("none")));
    EXPECT_FALSE(tip.set(QStringLiteral("fade")));
    EXPECT_FALSE(shape.set(QStringLiteral("none")));
    // 1 is a number in the tip table but not in this one, whose only row is curve with 0.
    EXPECT_FALSE(shape.set(1));
    EXPECT_TRUE(shape.set(QStringLiteral("curve")));
}

TEST(EnumerationAttributes, PlaybackStateKeepsAnyIntegerAsItsNumber)
{
    Ostrel::AttributeT<Quillon::PlaybackState> state(nullptr, "playback-state");
    state.setAcceptsIntegers(true);
    EXPECT_TRUE(state.set(5));
    // No row has the number 5, so its digits take the place of a name.
    EXPECT_EQ(state.asString(), QStringLiteral("5"));
    Ostrel::Archive archive(Ostrel::Archive::LAYER_EXPLICIT);
    EXPECT_EQ(state.serialize(archive).get(), QStringLiteral("5"));
    // The value lies on the explicit layer, so an archive of another layer gets a null element.
    Ostrel::Archive onlyHigh(Ostrel::Archive::LAYER_HIGH_PRIORITY);
    EXPECT_TRUE(state.serialize(onlyHigh).isNull());
}

TEST(EnumerationAttributes, StyleValuesTakeOneKeyword)
{
    Ostrel::AttributeT<Quillon::CanvasBackgroundFitType> fit(nullptr, "background-image-size",
                                                            Quillon::CanvasBackgroundFitType::Fit);
    EXPECT_TRUE(fit.set(Ostrel::StyleValue(Ostrel::StyleValue::Component::keyword(QStringLiteral("Tile")))));
    EXPECT_EQ(fit.asString(), QStringLiteral("tile"));
    Ostrel::StyleValue two(Ostrel::StyleValue::Component::keyword(QStringLiteral("fill")));
    two.append(Ostrel::StyleValue::Component::keyword(QStringLiteral("fill")));
    EXPECT_FALSE(fit.set(two));
    EXPECT_FALSE(fit.set(Ostrel::StyleValue(Ostrel::StyleValue::Component::number(1, Attribute::UNIT_PERCENTAGE))));
    // Would read fill if the pair had been taken, and fit if the number 1 had.
    EXPECT_EQ(fit.asString(), QStringLiteral("tile"));
}

TEST(EnumerationAttributes, TransitionSwitchesAtHalfWay)
{
    Ostrel::AttributeT<Quillon::CanvasBackgroundFitType> fit(nullptr, "background-image-size",
                                                            Quillon::CanvasBackgroundFitType::Fill);
    Ostrel::TransitionParameters parameters;
    parameters.duration = 1.0f;
    fit.setTransitionParameters(parameters);
    fit.set(QStringLiteral("tile"));
    // The test drives the time itself through update, in steps measured against the duration of
    // 1.0.
    auto* manager = Ostrel::TransitionManagerT<Quillon::CanvasBackgroundFitType>::instance();
    manager->update(0.4f);
    EXPECT_EQ(fit.asString(), QStringLiteral("fill"));
    fit.set(QStringLiteral("fill")); // back before the middle: "tile" is never shown
    // 0.4 and 0.3 make 0.7, past the middle of the first transition: if it were still running,
    // tile would show here.
    manager->update(0.3f);
    EXPECT_EQ(fit.asString(), QStringLiteral("fill"));
    manager->update(1.0f);
    EXPECT_EQ(fit.asString(), QStringLiteral("fill"));
    fit.set(QStringLiteral("tile"));
    // The new transition counts from zero, and 0.6 is past its half.
    manager->update(0.6f);
    EXPECT_EQ(fit.asString(), QStringLiteral("tile"));
}

} // namespace
