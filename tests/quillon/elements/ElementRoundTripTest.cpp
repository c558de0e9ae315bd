// Every element class inside real clients of a real server: created in client A with a user value on
// each of its attributes, committed, and read in client B by name with the same value on the user layer;
// its attributes agree with the server's definition of its type. The copy protocol over the same table:
// defaults are never copied, user values are (but for the attributes a class keeps), another class is
// refused.
#include "CanvasServerFixture.h"
#include "DefinitionFiles.h"
#include "ElementTypes.h"
#include "ElementValues.h"

#include "quillon/elements/Anchor.h"
#include "quillon/elements/Annotation.h"
#include "quillon/elements/Bookmark.h"
#include "quillon/elements/BookmarkContainer.h"
#include "quillon/elements/Browser.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/CanvasLink.h"
#include "quillon/elements/Connector.h"
#include "quillon/elements/Folder.h"
#include "quillon/elements/FolderItem.h"
#include "quillon/elements/Note.h"
#include "quillon/elements/Presentation.h"
#include "quillon/elements/PresentationContainer.h"
#include "quillon/elements/PresentationSlide.h"
#include "quillon/elements/Table.h"
#include "quillon/elements/TableCell.h"

#include "client/DocumentConnection.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

using namespace Quillon;
using Ostrel::Attribute;

namespace {

// One row of the table that both tests run through: the type name picks the server definition and
// labels failures, and create builds a detached element.
struct ElementCase
{
    QByteArray typeName;
    std::function<CanvasElement*()> create;
    // Attributes that copyValues leaves alone.
    QList<QByteArray> notCopied;
    // False for a class whose copyValues is the element base's, which takes any source.
    bool refusesOtherClasses = true;
};

// The element comes back as a raw pointer that the caller has to place: the round trip adds it to
// client A's root, the copy test holds it in a unique_ptr.
template <typename T>
std::function<CanvasElement*()> maker()
{
    return [] { return new T(); };
}

const QList<QByteArray> kItemKeeps{"pinned"};

// Each type name has to be paired with the same class as in registerElementTypes, because client B
// builds its element from that registration and the round trip compares the two classes. A class
// without a row here is tested by neither test.
std::vector<ElementCase> elementCases()
{
    return {
        {"brevia_note", maker<Note>(), kItemKeeps},
        {"brevia_annotation", maker<Annotation>(), {}},
        {"brevia_anchor", maker<Anchor>(), {"pinned", "anchor-name", "anchor-id"}},
        {"brevia_bookmark", maker<Bookmark>(), {}},
        {"brevia_bookmark_container", maker<BookmarkContainer>(), {}, false},
        {"brevia_canvas_link", maker<CanvasLink>(), kItemKeeps},
        {"brevia_browser", maker<Browser>(), kItemKeeps},
        {"brevia_presentation_container", maker<PresentationContainer>(), {}, false},
        {"brevia_presentation", maker<Presentation>(), {}},
        {"brevia_presentation_slide", maker<PresentationSlide>(), {}},
        {"brevia_table", maker<Table>(), kItemKeeps},
        {"brevia_table_cell", maker<TableCell>(), {"location", "depth", "size", "scale", "pinned"}},
        {"brevia_connector", maker<Connector>(), {}},
        {"brevia_folder", maker<Folder>(), {}},
        {"brevia_folder_item", maker<FolderItem>(), {}},
        {"brevia_canvas_background", maker<CanvasBackground>(),
         {"background-type", "background-color", "background-image", "background-image-size", "background-video",
          "background-video-anchor", "grid-visible", "grid-color", "effect01-color1", "effect01-color2",
          "effect01-speed", "effect01-scale"},
         false},
    };
}

// Gives every value attribute of the element a user value; the count of those set.
int setUserValues(CanvasElement& element, int salt)
{
    // Attributes that setUserValue declines, such as asset bindings, are not counted and keep the
    // value they had.
    int count = 0;
    for (Attribute* attribute : CanvasTest::valueAttributes(element))
        count += CanvasTest::setUserValue(*attribute, salt) ? 1 : 0;
    return count;
}

class ElementRoundTrip : public ::testing::Test
{
protected:
    // Both factories know the classes before either client subscribes, so the type names can be
    // resolved as soon as elements arrive.
    void SetUp() override
    {
        ASSERT_TRUE(server.started());
        CanvasTest::registerElementTypes(*a.factory);
        CanvasTest::registerElementTypes(*b.factory);
        ASSERT_TRUE(a.subscribe());
        ASSERT_TRUE(b.subscribe());
    }

    // The clients are built from the server, so it is declared first; members are destroyed in
    // reverse order, which ends both clients before the server.
    CanvasTest::CanvasServer server;
    CanvasTest::CanvasClient a{server};
    CanvasTest::CanvasClient b{server};
};

TEST_F(ElementRoundTrip, EveryClassReachesTheOtherClientWithItsUserValuesAndAgreesWithTheServersDefinition)
{
    struct Sent
    {
        // Points into the cases vector of the test, which therefore has to stay alive and
        // unchanged while sent is in use.
        const ElementCase* c;
        CanvasElement* element;
        std::vector<CanvasTest::ValueState> states;
    };
    const std::vector<ElementCase> cases = elementCases();
    std::vector<Sent> sent;
    ASSERT_TRUE(a.commit([&] {
        int salt = 0;
        for (const ElementCase& c : cases) {
            CanvasElement* element = c.create();
            element->initName();
            // The salt rises with each row, so neighbouring elements carry different values: a
            // float attribute is 1.5 on the first row's note and 2.5 on the second row's
            // annotation. A value that ends up on the wrong element shows as a mismatch.
            setUserValues(*element, ++salt);
            a.root()->addAttribute(element);
            sent.push_back({&c, element, {}});
        }
    }));
    // Read after the commit and not while creating, because joining the document can change which
    // attributes are on the node and in what order, and client B's list is taken from an element
    // that has joined too.
    for (Sent& s : sent)
        s.states = CanvasTest::valueStates(*s.element);

    // An element not yet there makes the cast give null and counts as not arrived. The states are
    // compared as whole lists, so names, order, texts and layers must all match.
    const auto arrived = [&](const Sent& s) {
        auto* there = dynamic_cast<CanvasElement*>(b.document().findElementByGuid(s.element->guid()));
        return there && CanvasTest::valueStates(*there) == s.states;
    };
    // The outcome is not asserted here: if something never arrives, the loop below still runs and
    // its traces name the element and attribute that differ.
    b.pump([&] { return std::all_of(sent.begin(), sent.end(), arrived); });

    for (const Sent& s : sent) {
        SCOPED_TRACE(s.c->typeName.constData());
        auto* there = dynamic_cast<CanvasElement*>(b.document().findElementByGuid(s.element->guid()));
        ASSERT_TRUE(there);
        const CanvasElement& received = *there;
        const CanvasElement& created = *s.element;
        // On references to a polymorphic class typeid gives the dynamic type, so an element that
        // client B built as another class fails even if all its values match.
        EXPECT_STREQ(typeid(received).name(), typeid(created).name());
        EXPECT_EQ(there->name(), s.element->name());
        for (const CanvasTest::ValueState& state : s.states) {
            SCOPED_TRACE(state.name.constData());
            const Attribute* attribute = there->attribute(state.name);
            ASSERT_TRUE(attribute);
            EXPECT_EQ(attribute->asString(), state.text);
            // Layers are asked about first, as in valueStates, so a list attribute counts as
            // having no user value.
            EXPECT_EQ(CanvasTest::hasLayers(*attribute) && attribute->isValueDefinedOnLayer(Attribute::EXPLICIT),
                      state.onUserLayer);
            // Asset bindings are set only by uploads, which the asset file's own tests cover.
            if (CanvasTest::hasLayers(*attribute) && attribute->type() != "asset") {
                // Guards the table of values itself: a layered attribute whose type setUserValue
                // does not handle stays on its default and fails here, where comparing two equal
                // defaults would pass unnoticed.
                EXPECT_TRUE(state.onUserLayer);
            }
        }
        // Both replicas are checked with no exceptions allowed, so each attribute of the
        // definition has to be present on the element A created and on the one B received.
        EXPECT_EQ(CanvasTest::DefinitionFiles::differences(*there, s.c->typeName), QStringList());
        EXPECT_EQ(CanvasTest::DefinitionFiles::differences(*s.element, s.c->typeName), QStringList());
    }
}

TEST(ElementCopy, DefaultsAreNotCopiedUserValuesAreAndOtherClassesAreRefused)
{
    for (const ElementCase& c : elementCases()) {
        SCOPED_TRACE(c.typeName.constData());
        std::unique_ptr<CanvasElement> target(c.create());
        std::unique_ptr<CanvasElement> fresh(c.create());
        const std::vector<CanvasTest::ValueState> before = CanvasTest::valueStates(*target);
        // The copy reports success although nothing changes. The states include the user layer
        // flag, so a default written to the user layer would fail even with the same text.
        EXPECT_TRUE(target->copyValues(*fresh));
        EXPECT_EQ(CanvasTest::valueStates(*target), before);

        // A note for every class but the note itself and the anchor, which copies as any canvas item does.
        std::unique_ptr<CanvasElement> other(c.typeName == "brevia_note"     ? static_cast<CanvasElement*>(new Browser())
                                             : c.typeName == "brevia_anchor" ? static_cast<CanvasElement*>(new Annotation())
                                                                             : new Note());
        setUserValues(*other, 3);
        // A class that takes any source returns true here, yet the next check still wants its
        // values untouched. A bookmark container given a note accepts the copy and keeps its own
        // state.
        EXPECT_EQ(target->copyValues(*other), !c.refusesOtherClasses);
        EXPECT_EQ(CanvasTest::valueStates(*target), before);

        std::unique_ptr<CanvasElement> source(c.create());
        setUserValues(*source, 5);
        // The target still has its starting state, as the check above showed, so whatever differs
        // from before comes from this copy. Salt 5 keeps these values apart from the refused
        // source's, which used 3: a float is 5.5 here and 3.5 there.
        EXPECT_TRUE(target->copyValues(*source));
        const std::vector<CanvasTest::ValueState> copied = CanvasTest::valueStates(*target);
        const std::vector<CanvasTest::ValueState> original = CanvasTest::valueStates(*source);
        // The loop pairs entries by index, so differing lengths have to stop the test before it
        // reads past the shorter list.
        ASSERT_EQ(copied.size(), original.size());
        for (size_t i = 0; i < copied.size(); ++i) {
            SCOPED_TRACE(copied[i].name.constData());
            if (c.notCopied.contains(copied[i].name)) {
                // A kept attribute must equal the state from before the copy, including its layer,
                // although the source had a user value for it.
                EXPECT_EQ(copied[i], before[i]);
            } else {
                EXPECT_EQ(copied[i], original[i]);
            }
        }
    }
}

} // namespace
