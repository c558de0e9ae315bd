// The colour preset reset on a real server: a client's request resets the lists of the canvas for every
// subscriber, the clients subscribed before it included.
#include "CanvasServerFixture.h"
#include "OperatorsTestSupport.h"

#include "quillon/documents/SharedCanvas.h"

#include "brisko/ValueTypeId.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"

#include <gtest/gtest.h>

using namespace OperatorsTest;

namespace {

using Colors = std::vector<Ferrow::ColorPMA>;

// Each list has its own grey values, so a list stored under the wrong name shows up in a
// comparison.
const Colors kCustomAnnotation = {{0.1f, 0.1f, 0.1f, 1.0f}};
const Colors kCustomNoteBackground = {{0.2f, 0.2f, 0.2f, 1.0f}};
const Colors kCustomNoteText = {{0.3f, 0.3f, 0.3f, 1.0f}};
const Colors kCustomConnector = {{0.4f, 0.4f, 0.4f, 1.0f}, {0.5f, 0.5f, 0.5f, 1.0f}, {0.6f, 0.6f, 0.6f, 1.0f}};

// Converts the list to a vector, the type in which the canvas attributes return their values, so
// the two can be compared directly.
Colors configuredNoteBackground()
{
    const QList<Ferrow::ColorPMA> colors = configuredNoteBackgroundPresets();
    return Colors(colors.begin(), colors.end());
}

void addList(Korrin::ServerDocument& document, Korrin::ServerNode& root, const QByteArray& name, const Colors& colors)
{
    // The attribute takes raw element bytes plus a separate count: kCustomConnector gives three
    // times sizeof(ColorPMA) bytes and a count of 3. QByteArray copies the bytes here, so the
    // source vector need not outlive the call.
    const QByteArray bytes(reinterpret_cast<const char*>(colors.data()), int(colors.size() * sizeof(Ferrow::ColorPMA)));
    root.addChildAttribute(std::make_shared<Korrin::ServerAttributeVectorContainer>(
                               &document, name, bytes, uint32_t(colors.size()),
                               Brisko::ValueTypeId::vectorOf(Brisko::ValueTypeId::ColorPMA)),
                           false);
}

void fillCustomPresets(Korrin::ServerDocument& document, Korrin::ServerNode& root)
{
    root.type = "brevia_shared_canvas";
    clearNode(root);
    addList(document, root, "annotation-color-presets", kCustomAnnotation);
    addList(document, root, "note-background-color-presets", kCustomNoteBackground);
    addList(document, root, "note-text-color-presets", kCustomNoteText);
    addList(document, root, "connector-color-presets", kCustomConnector);
}

Colors serverList(const Korrin::ServerNode& root, const QByteArray& name)
{
    const std::shared_ptr<Korrin::ServerAttribute> attribute = root.childAttribute(name);
    const Korrin::ServerAttributeVectorContainer* list = attribute ? attribute->asVectorContainerAttribute() : nullptr;
    // Throws instead of returning an empty list, so that a missing attribute cannot pass for a
    // list with no colours.
    if (!list)
        throw std::runtime_error("the root has no list " + name.toStdString());
    Colors colors(list->count());
    // The reverse of addList: the vector is sized from the stored count first, and exactly that
    // many colours are copied into it.
    std::memcpy(colors.data(), list->elements().constData(), colors.size() * sizeof(Ferrow::ColorPMA));
    return colors;
}

class ResetColorPresets : public ::testing::Test
{
protected:
    // Both clients subscribe before a test asks for a reset, so the reset has to reach them as a
    // change and not as part of their first load.
    void SetUp() override
    {
        registerOperatorsOnce();
        ASSERT_TRUE(server.started());
        // The server member is built before SetUp runs, so the operators may be registered only
        // after its construction. The restart loads the canvas again with them in place.
        ASSERT_TRUE(server.restart());
        requester = std::make_unique<CanvasTest::CanvasClient>(server);
        watcher = std::make_unique<CanvasTest::CanvasClient>(server);
        for (CanvasTest::CanvasClient* client : {requester.get(), watcher.get()}) {
            registerCanvasElements(*client->factory);
            ASSERT_TRUE(client->subscribe());
        }
    }

    std::shared_ptr<Korrin::ServerNode> root()
    {
        return server.server().documents()->findDocumentById(server.canvasId())->rootNode();
    }
    static Quillon::SharedCanvas& canvas(CanvasTest::CanvasClient& client)
    {
        return *dynamic_cast<Quillon::SharedCanvas*>(client.root());
    }
    // A request is an ordinary attribute write in a client commit. The value stays on the root
    // afterwards, which is why repeating a number counts as no change.
    bool request(int value)
    {
        return requester->commit([&] { canvas(*requester).resetColorPresetsRequest.setValue(value, Ostrel::Attribute::EXPLICIT); });
    }
    // The connector list is compared with the annotation defaults because a reset gives both the
    // same colours. The note text list is left out, as a reset does not touch it.
    static bool showsDefaults(const Quillon::SharedCanvas& c)
    {
        return c.annotationColorPresets.values() == Quillon::SharedCanvas::annotationPresetsDefaults() &&
               c.noteBackgroundColorPresets.values() == configuredNoteBackground() &&
               c.connectorColorPresets.values() == Quillon::SharedCanvas::annotationPresetsDefaults();
    }

    CanvasTest::CanvasServer server{fillCustomPresets};
    std::unique_ptr<CanvasTest::CanvasClient> requester;
    std::unique_ptr<CanvasTest::CanvasClient> watcher;
};

} // namespace

TEST_F(ResetColorPresets, AResetReachesEveryClientSubscribedBeforeIt)
{
    // Confirms that the watcher holds the custom colours first; otherwise the later match could
    // come from its initial state.
    ASSERT_EQ(canvas(*watcher).annotationColorPresets.values(), kCustomAnnotation);
    ASSERT_TRUE(request(1));
    EXPECT_TRUE(watcher->pump([&] { return showsDefaults(canvas(*watcher)); }));
    EXPECT_TRUE(requester->pump([&] { return showsDefaults(canvas(*requester)); }));
    // The note text list and the request stay as they are.
    EXPECT_EQ(canvas(*watcher).noteTextColorPresets.values(), kCustomNoteText);
    EXPECT_EQ(serverList(*root(), "note-text-color-presets"), kCustomNoteText);
    EXPECT_EQ(valueOf<int>(*root(), "reset-color-presets-request"), 1);
}

// The server lists are read right after each commit without pumping, so the reset must be finished
// by the time the commit returns.
TEST_F(ResetColorPresets, OnlyAChangeToAValueOtherThanZeroResets)
{
    ASSERT_TRUE(request(1));
    // Puts a custom annotation list back, so that the next request shows by its effect whether it
    // reset anything.
    const auto edit = [&] {
        return requester->commit([&] { canvas(*requester).annotationColorPresets.replaceAll(kCustomAnnotation); });
    };
    ASSERT_TRUE(edit());
    ASSERT_EQ(serverList(*root(), "annotation-color-presets"), kCustomAnnotation);
    // The same value again is no change; 2 is one; 0 asks for nothing.
    ASSERT_TRUE(request(1));
    EXPECT_EQ(serverList(*root(), "annotation-color-presets"), kCustomAnnotation);
    ASSERT_TRUE(request(2));
    EXPECT_EQ(serverList(*root(), "annotation-color-presets"), Quillon::SharedCanvas::annotationPresetsDefaults());
    ASSERT_TRUE(edit());
    ASSERT_TRUE(request(0));
    EXPECT_EQ(serverList(*root(), "annotation-color-presets"), kCustomAnnotation);
    // The edits touch only the annotation list, so the connector list still has the defaults from
    // the earlier resets.
    EXPECT_EQ(serverList(*root(), "connector-color-presets"), Quillon::SharedCanvas::annotationPresetsDefaults());
}

TEST_F(ResetColorPresets, AListThatTheRootLacksIsCreatedForTheClientsSubscribedAlready)
{
    // Removed directly on the server root. The operator then has no list to refill and must add
    // one, which the watcher has to receive although it subscribed earlier.
    root()->removeChildAttribute("note-background-color-presets", false);
    ASSERT_TRUE(request(1));
    const Colors configured = configuredNoteBackground();
    EXPECT_EQ(serverList(*root(), "note-background-color-presets"), configured);
    EXPECT_TRUE(watcher->pump([&] { return canvas(*watcher).noteBackgroundColorPresets.values() == configured; }));
}
