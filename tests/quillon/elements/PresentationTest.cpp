// Presentations: unique names, slides created with an order, the order normalised (equal orders keep
// the child order), and a slide's content looked up in the document of a real client.
#include "CanvasServerFixture.h"
#include "ElementTypes.h"

#include "quillon/elements/Annotation.h"
#include "quillon/elements/Connector.h"
#include "quillon/elements/Note.h"
#include "quillon/elements/Presentation.h"
#include "quillon/elements/PresentationContainer.h"
#include "quillon/elements/PresentationSlide.h"

#include "client/DocumentConnection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Quillon;
using Ostrel::Attribute;

namespace {

// The values come out in the sequence slides() returns, not in child order, so one comparison with
// an expected list checks the sorting and the numbers together.
std::vector<float> ordersOf(const Presentation& presentation)
{
    std::vector<float> orders;
    for (const PresentationSlide* slide : presentation.slides())
        orders.push_back(slide->order.value());
    return orders;
}

// Adds the slide as a plain child instead of going through createSlide, which may move the order
// or shift neighbours. Negative, equal and crowded orders therefore reach the presentation exactly
// as given. The returned pointer lets a test follow one slide through later reordering.
PresentationSlide* rawSlide(Presentation& presentation, float order, const QString& content)
{
    auto* slide = new PresentationSlide();
    slide->initName();
    slide->order.setValue(order, Attribute::EXPLICIT);
    slide->contentId.setValue(content, Attribute::EXPLICIT);
    presentation.addAttribute(slide);
    return slide;
}

struct NormalizeCase
{
    const char* name;
    // Listed in child order, while the list after it is in slides() order. The case {4, 1}
    // therefore expects {1, 4} although no value changes.
    std::vector<float> before;
    std::vector<float> after;
};

class SlideOrder : public ::testing::TestWithParam<NormalizeCase>
{
};

TEST_P(SlideOrder, BecomesStrictlyIncreasingWithGapsOfAtLeastATenth)
{
    const NormalizeCase& c = GetParam();
    Presentation presentation;
    for (float order : c.before)
        rawSlide(presentation, order, {});
    presentation.normalizeOrder();
    // The floats are compared exactly, which works because the expected values are whole numbers.
    // The case name is printed because the generated test name holds just an index.
    EXPECT_EQ(ordersOf(presentation), c.after) << c.name;
}

// GoogleTest allows only letters, digits and underscores in parameter names, so the descriptive
// names with spaces cannot be used and the index stands in. Inserting a case in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, SlideOrder,
                         ::testing::Values(NormalizeCase{"below zero and crowded", {-2.0f, 0.5f, 0.55f, 3.0f}, {1, 2, 3, 4}},
                                           NormalizeCase{"zero and a close one", {0.0f, 0.05f}, {0.0f, 1.0f}},
                                           NormalizeCase{"far apart", {5.0f, 7.0f}, {5.0f, 7.0f}},
                                           NormalizeCase{"equal orders", {2.0f, 2.0f, 2.0f}, {2.0f, 3.0f, 4.0f}},
                                           NormalizeCase{"child order differs", {4.0f, 1.0f}, {1.0f, 4.0f}}),
                         [](const ::testing::TestParamInfo<NormalizeCase>& info) { return std::to_string(info.index); });

TEST(Slides, EqualOrdersKeepTheChildOrder)
{
    Presentation presentation;
    std::vector<PresentationSlide*> made;
    // Even i gets order 1 and odd i gets order 0, so sorting has to move slides past each other. A
    // short list could hide an unstable sort, since common std::sort implementations use insertion
    // sort on small ranges and leave ties in place.
    for (int i = 0; i < 40; ++i)
        made.push_back(rawSlide(presentation, i % 2 == 0 ? 1.0f : 0.0f, QString::number(i)));
    const std::vector<PresentationSlide*> ordered = presentation.slides();
    ASSERT_EQ(ordered.size(), made.size());
    // All the 0s in child order, then all the 1s in child order.
    for (size_t i = 0; i < 20; ++i) {
        // For i = 0 this pairs ordered[0] with made[1] and ordered[20] with made[0]; for i = 19 it
        // pairs them with made[39] and made[38].
        EXPECT_EQ(ordered[i], made[2 * i + 1]);
        EXPECT_EQ(ordered[20 + i], made[2 * i]);
    }
    presentation.normalizeOrder();
    const std::vector<PresentationSlide*> normalized = presentation.slides();
    // The pointers are compared, not the orders: normalising rewrites the numbers but must leave
    // the same slides in the same sequence.
    EXPECT_EQ(normalized, ordered);
    EXPECT_EQ(presentation.firstSlide(), made[1]);
}

TEST(Slides, CreatedWithAnOrderOrAfterTheLast)
{
    Presentation empty;
    EXPECT_TRUE(empty.slides().empty());
    EXPECT_EQ(empty.firstSlide(), nullptr);
    EXPECT_FALSE(empty.hasSlides());
    // The explicit length 7 keeps the NUL inside the byte array, yet the stored content id ends
    // before it, at "abc". NaN counts as no order given, and the first slide of an empty
    // presentation then gets 1.
    PresentationSlide* first = empty.createSlide(QByteArray("abc\0def", 7), std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(first->order.value(), 1.0f);
    EXPECT_EQ(first->contentId.value(), QStringLiteral("abc"));
    EXPECT_EQ(first->contentId.currentLayer(), Attribute::EXPLICIT);
    EXPECT_TRUE(empty.hasSlides());
    EXPECT_EQ(first->presentation(), &empty);
    EXPECT_NE(first->guid(), QByteArray());

    Presentation four;
    rawSlide(four, 1.0f, {});
    rawSlide(four, 4.0f, {});
    // Infinity is treated like NaN: the slide goes after the last one, 4 + 1 = 5, and not to the
    // first gap between 1 and 4.
    EXPECT_EQ(four.createSlide("x", std::numeric_limits<float>::infinity())->order.value(), 5.0f);

    Presentation crowded;
    rawSlide(crowded, 1.0f, {});
    PresentationSlide* second = rawSlide(crowded, 2.0f, {});
    // 1.05 is less than a tenth above the slide at 1, so the new slide moves to 2 and pushes the
    // one already there to 3. The later 1.5 has enough room on both sides and is kept.
    PresentationSlide* added = crowded.createSlide("x", 1.05f);
    EXPECT_EQ(added->order.value(), 2.0f);
    EXPECT_EQ(second->order.value(), 3.0f);
    EXPECT_EQ(crowded.createSlide("y", 1.5f)->order.value(), 1.5f);

    Note unnamed;
    // A slide refers to its element by guid, so an element without a name is refused with null and
    // no slide is left behind: the count stays at the two raw slides plus "x" and "y".
    EXPECT_EQ(crowded.createSlide(unnamed, 9.0f), nullptr);
    EXPECT_EQ(crowded.slides().size(), 4u);
    unnamed.initName();
    EXPECT_EQ(crowded.createSlide(unnamed, 9.0f)->contentId.value(), QString::fromUtf8(unnamed.guid()));
}

TEST(Presentations, NamesAreMadeUniqueFromTheNameGiven)
{
    PresentationContainer container;
    EXPECT_EQ(container.createPresentation(QStringLiteral("Demo"))->presentationName.value(), QStringLiteral("Demo"));
    EXPECT_EQ(container.createPresentation(QStringLiteral("Demo"))->presentationName.value(), QStringLiteral("Demo (1)"));
    EXPECT_EQ(container.createPresentation(QStringLiteral("Demo"))->presentationName.value(), QStringLiteral("Demo (2)"));
    // Names are compared with case, so "demo" does not collide with "Demo" and gets no number.
    Presentation* lower = container.createPresentation(QStringLiteral("demo"));
    EXPECT_EQ(lower->presentationName.value(), QStringLiteral("demo"));
    EXPECT_EQ(container.findPresentationByName(QStringLiteral("Demo (1)")), container.presentations()[1]);
    EXPECT_EQ(container.findPresentationByName(QStringLiteral("Demo (3)")), nullptr);
    EXPECT_EQ(container.presentations().size(), 4u);

    Presentation* a = container.createPresentation(QStringLiteral("A"));
    Presentation* renamed = container.createPresentation(QStringLiteral("A"));
    ASSERT_EQ(renamed->presentationName.value(), QStringLiteral("A (1)"));
    renamed->setPresentationName(QStringLiteral("A"));
    // Its own name occupies "A (1)".
    EXPECT_EQ(renamed->presentationName.value(), QStringLiteral("A (2)"));
    int changes = 0;
    // Setting the name it already has must neither add a number nor announce a change; the
    // listener would count either one.
    a->presentationName.addListener([&](Attribute*, int) { ++changes; }, Attribute::ROLE_CHANGE);
    a->setPresentationName(QStringLiteral("A"));
    EXPECT_EQ(changes, 0);

    // Outside a container there are no siblings to collide with, so the name is taken as given.
    Presentation alone;
    alone.setPresentationName(QStringLiteral("Demo"));
    EXPECT_EQ(alone.presentationName.value(), QStringLiteral("Demo"));
    EXPECT_EQ(alone.uiTitle(), QStringLiteral("Demo"));
    EXPECT_EQ(Presentation().uiTitle(), QStringLiteral("Presentation"));
    EXPECT_EQ(container.uiTitle(), QStringLiteral("Presentations"));
    EXPECT_EQ(PresentationSlide().uiTitle(), QStringLiteral("Presentation slide"));
}

TEST(Slides, OnlyNamedCanvasItemsAreSupported)
{
    Note note;
    Annotation annotation;
    Connector connector;
    // Both get names so that their refusal below can only come from their type. The note is
    // checked before and after initName, which isolates the name condition.
    annotation.initName();
    connector.initName();
    EXPECT_FALSE(PresentationSlide::isSupported(note));
    note.initName();
    EXPECT_TRUE(PresentationSlide::isSupported(note));
    EXPECT_FALSE(PresentationSlide::isSupported(annotation));
    EXPECT_FALSE(PresentationSlide::isSupported(connector));
}

TEST(Slides, FindTheirContentInTheDocumentUntilItIsRemoved)
{
    CanvasTest::CanvasServer server;
    ASSERT_TRUE(server.started());
    CanvasTest::CanvasClient a{server};
    CanvasTest::CanvasClient b{server};
    // The types are registered before subscribing, so that each client can build incoming elements
    // as the classes the dynamic_cast below asks for.
    CanvasTest::registerElementTypes(*a.factory);
    CanvasTest::registerElementTypes(*b.factory);
    ASSERT_TRUE(a.subscribe());
    ASSERT_TRUE(b.subscribe());

    auto* note = new Note();
    note->initName();
    auto* container = new PresentationContainer();
    container->initName();
    container->setName("presentations");
    Presentation* presentation = container->createPresentation(QStringLiteral("Tour"));
    PresentationSlide* slide = presentation->createSlide(*note, 1.0f);
    PresentationSlide* dangling = presentation->createSlide("no-such-element", 2.0f);
    // The slide has its content id already, but it is not part of a document yet, so there is
    // nowhere to look the note up.
    EXPECT_EQ(slide->content(), nullptr);
    ASSERT_TRUE(a.commit([&] {
        a.root()->addAttribute(note);
        a.root()->addAttribute(container);
    }));
    EXPECT_EQ(slide->content(), note);
    EXPECT_EQ(dangling->content(), nullptr);

    PresentationSlide* remote = nullptr;
    // The predicate waits for the slide and its content together, so the checks below do not
    // depend on which of them the second client sees first.
    ASSERT_TRUE(b.pump([&] {
        remote = dynamic_cast<PresentationSlide*>(b.document().findElementByGuid(slide->guid()));
        return remote && remote->content();
    }));
    // Each client holds its own objects, so the guids are compared and not the pointers.
    EXPECT_EQ(remote->content()->guid(), note->guid());
    EXPECT_EQ(remote->presentation()->presentationName.value(), QStringLiteral("Tour"));

    // Only the note goes. The slides stay valid on both clients and resolve their id anew, which
    // now finds nothing; the note pointer must not be used after this.
    ASSERT_TRUE(a.commit([&] { delete note; }));
    EXPECT_EQ(slide->content(), nullptr);
    ASSERT_TRUE(b.pump([&] { return remote->content() == nullptr; }));
}

} // namespace
