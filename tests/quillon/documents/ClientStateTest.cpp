// The client-state document's registry and elements, and the video output elements of a canvas: sinks
// found by output name, item sources, the output map per identifier, and a map with a sink committed by
// one real client and seen by another.
#include "CanvasServerFixture.h"
#include "DefinitionFiles.h"

#include "quillon/documents/ClientState.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/documents/VideoInput.h"
#include "quillon/documents/VideoInputMap.h"
#include "quillon/documents/VideoOutputAnchor.h"
#include "quillon/documents/VideoOutputMap.h"
#include "quillon/documents/VideoOutputSink.h"
#include "quillon/documents/VideoOutputSink2.h"
#include "quillon/documents/Workspace.h"
#include "quillon/elements/Note.h"

#include "client/AssetContainer.h"
#include "client/AssetNode.h"
#include "client/ElementFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeindex>

using namespace Quillon;
using Ostrel::Attribute;

namespace {

TEST(ClientStateRegistry, CreatesTheClientStateTypesWithoutLockRecords)
{
    EXPECT_EQ(ClientState::documentType(), "client-state");
    const std::shared_ptr<Korrin::ElementFactory> factory = ClientState::elementFactory();
    ASSERT_TRUE(factory);
    // Both calls have to return one shared registry, while the shared canvas has a different one.
    EXPECT_EQ(factory, ClientState::elementFactory());
    EXPECT_NE(factory, SharedCanvas::elementFactory());
    const std::pair<const char*, std::type_index> rows[] = {
        {"brevia_client_state", typeid(ClientState)},
        {"brevia_workspace", typeid(Workspace)},
        {"client_state_video_map", typeid(VideoOutputMap)},
        {"client_state_video_output_sink", typeid(VideoOutputSink2)},
        {"client_state_video_input_map", typeid(VideoInputMap)},
        {"client_state_video_input", typeid(VideoInput)},
        {"node", typeid(Korrin::Element)},
        {"asset_container", typeid(Korrin::AssetContainer)},
        {"asset_node", typeid(Korrin::AssetNode)},
    };
    // The size check catches a registered type that has no row here, which the loop would miss.
    EXPECT_EQ(factory->creators().size(), std::size(rows));
    for (const auto& [type, created] : rows) {
        std::unique_ptr<Korrin::Element> element(factory->createElement(type));
        ASSERT_TRUE(element) << type;
        // typeid on a reference gives the dynamic class, so a type created as its base class is
        // caught.
        const Korrin::Element& made = *element;
        EXPECT_EQ(std::type_index(typeid(made)), created) << type;
        EXPECT_FALSE(factory->findAttributeGroupsForType(type)) << type;
    }
    // No transient root of its own: the document makes a plain one.
    EXPECT_EQ(factory->createTransientRoot(), nullptr);
}

TEST(ClientStateElements, StartWithTheirDefaults)
{
    Workspace workspace;
    EXPECT_EQ(workspace.size.value(), Zephrin::SizeT<float>(-1.0f, -1.0f));
    // The canvas size is also reachable as two separate attributes, checked by name below.
    EXPECT_EQ(workspace.canvasSize.value(), Zephrin::SizeT<float>(-1.0f, -1.0f));
    EXPECT_NE(workspace.attribute("canvas-width"), nullptr);
    EXPECT_NE(workspace.attribute("canvas-height"), nullptr);
    EXPECT_EQ(workspace.workspaceIndex.value(), -1);
    EXPECT_EQ(workspace.viewScale.value(), 0.0f);
    EXPECT_EQ(workspace.owner.value(), 0);
    EXPECT_FALSE(workspace.pinned.value());
    EXPECT_EQ(workspace.flags(), 1);
    VideoInput input;
    EXPECT_EQ(input.resolution.value(), Zephrin::SizeT<int>(0, 0));
    EXPECT_NE(input.attribute("name"), nullptr);
    VideoOutputSink2 sink2;
    EXPECT_EQ(sink2.index.value(), 0);
    EXPECT_FALSE(sink2.suspended.value());
    // VideoOutputSink2 answers 1 where VideoOutputSink, checked last, answers 0, so the two are
    // not interchangeable.
    EXPECT_EQ(sink2.flags(), 1);
    EXPECT_EQ(ClientState().flags(), 1);
    EXPECT_EQ(VideoInputMap().flags(), 1);
    EXPECT_EQ(VideoOutputMap().flags(), 1);
    EXPECT_EQ(VideoOutputSink().flags(), 0);
}

TEST(VideoOutputAnchor, Is900By600OnTheUserLayerAndTitledVideoOutput)
{
    VideoOutputAnchor anchor;
    EXPECT_EQ(anchor.size.value(), Zephrin::SizeT<float>(900.0f, 600.0f));
    // The size counts as explicitly set, not as a mere default, although the test has written
    // nothing.
    EXPECT_TRUE(anchor.size.isValueDefinedOnLayer(Attribute::EXPLICIT));
    // With no title set the fixed text is shown; an explicit title takes its place.
    EXPECT_EQ(anchor.uiTitle(), QStringLiteral("Video output"));
    anchor.title.setValue(QStringLiteral("Wall"), Attribute::EXPLICIT);
    EXPECT_EQ(anchor.uiTitle(), QStringLiteral("Wall"));
    EXPECT_EQ(anchor.flags(), 0);
    // An empty list means that the element agrees with the definition of that name.
    EXPECT_EQ(CanvasTest::DefinitionFiles::differences(anchor, "brevia_video_output_anchor"), QStringList());
    EXPECT_EQ(CanvasTest::DefinitionFiles::differences(VideoOutputSink(), "brevia_video_output_sink"), QStringList());
    EXPECT_EQ(CanvasTest::DefinitionFiles::differences(VideoOutputMap(), "brevia_video_output_map"), QStringList());
}

TEST(VideoOutputSink, FindsSinksByExactOutputNameAndCreatesTheMissingOnes)
{
    VideoOutputMap map;
    int changes = 0;
    VideoOutputSink* hdmi = map.sink(QStringLiteral("HDMI-1"));
    ASSERT_NE(hdmi, nullptr);
    // Attached after sink() has set the name, so the count stays at 0 unless a later look-up
    // writes the name again.
    hdmi->outputName.addListener([&](Attribute*, int) { ++changes; }, Attribute::ROLE_CHANGE);
    EXPECT_EQ(hdmi->outputName.value(), QStringLiteral("HDMI-1"));
    EXPECT_EQ(hdmi->outputName.currentLayer(), Attribute::EXPLICIT);
    EXPECT_EQ(hdmi->host(), &map);
    EXPECT_EQ(hdmi->name().size(), 36);
    EXPECT_EQ(map.sink(QStringLiteral("HDMI-1")), hdmi);
    // Names are matched with case, so this adds a second child.
    VideoOutputSink* lower = map.sink(QStringLiteral("hdmi-1"));
    EXPECT_NE(lower, hdmi);
    EXPECT_NE(lower->name(), hdmi->name());
    // Two children for three look-ups: the repeated HDMI-1 found the existing sink.
    EXPECT_EQ(map.attributes().size(), 2u);
    EXPECT_EQ(changes, 0);
}

TEST(VideoOutputSink, PointsAtAnItemAndReadsOnlyItemSources)
{
    VideoOutputSink sink;
    Note note;
    note.setName("abc");
    // The link is stored as text, the prefix "item:" followed by the note's name, so the note
    // needs its name first.
    sink.setSourceItemName(note);
    EXPECT_EQ(sink.source.value(), QStringLiteral("item:abc"));
    EXPECT_EQ(sink.sourceItemName(), "abc");

    // A null item means that the source is not an item reference; "item:" alone is one with an
    // empty name. The prefix is matched with case, so "Item:abc" gives null.
    const struct
    {
        const char* source;
        QByteArray item;
    } cases[] = {
        {"canvas:abc", QByteArray()}, {"Item:abc", QByteArray()}, {"", QByteArray()},
        {"item:", QByteArray("")},    {"item:ü-1", QByteArray("\xc3\xbc-1")},
    };
    for (const auto& c : cases) {
        sink.source.setValue(QString::fromUtf8(c.source), Attribute::EXPLICIT);
        EXPECT_EQ(sink.sourceItemName(), c.item) << c.source;
        // QByteArray compares null and empty as equal, so the difference needs a check of its own.
        EXPECT_EQ(sink.sourceItemName().isNull(), c.item.isNull()) << c.source;
    }
    Note unnamed;
    sink.setSourceItemName(unnamed);
    EXPECT_EQ(sink.source.value(), QStringLiteral("item:"));
}

TEST(VideoOutputMap, OneMapPerIdentifierOnTheCanvas)
{
    SharedCanvas canvas;
    // Creates the map under "video_output_" plus the identifier, here video_output_7; later calls
    // find it by that name.
    VideoOutputMap* seven = VideoOutputMap::getVideoOutputMap(canvas, "7");
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(canvas.attribute("video_output_7"), seven);
    EXPECT_EQ(VideoOutputMap::getVideoOutputMap(canvas, "7"), seven);
    EXPECT_NE(VideoOutputMap::getVideoOutputMap(canvas, "8"), seven);

    // A child of another class under the map's name gives way to the map, once.
    auto* squatter = new Note();
    canvas.addAttribute("video_output_9", squatter);
    // Counted with the note in place: an equal count afterwards shows that the map replaced it and
    // was not added beside it.
    const size_t children = canvas.attributes().size();
    VideoOutputMap* nine = VideoOutputMap::getVideoOutputMap(canvas, "9");
    ASSERT_NE(nine, nullptr);
    EXPECT_EQ(canvas.attribute("video_output_9"), nine);
    EXPECT_EQ(VideoOutputMap::getVideoOutputMap(canvas, "9"), nine);
    EXPECT_EQ(canvas.attributes().size(), children);
}

TEST(VideoOutputMapOnServer, AMapWithASinkReachesTheOtherClient)
{
    CanvasTest::CanvasServer server({}, "brevia_shared_canvas");
    ASSERT_TRUE(server.started());
    CanvasTest::CanvasClient a{server};
    CanvasTest::CanvasClient b{server};
    for (CanvasTest::CanvasClient* client : {&a, &b}) {
        client->factory = SharedCanvas::elementFactory();
        // The factory has to be set before subscribe(), so that the document is built from the
        // canvas classes and the casts of the roots succeed.
        client->manager().setElementFactory(SharedCanvas::documentType(), client->factory);
        ASSERT_TRUE(client->subscribe());
    }
    auto* canvas = dynamic_cast<SharedCanvas*>(a.root());
    ASSERT_NE(canvas, nullptr);
    auto* note = new Note();
    // Named before the commit, since the sink records the name; without one its source would be
    // just "item:".
    note->initName();
    // Note, map and sink go out in one commit, made inside the callback.
    ASSERT_TRUE(a.commit([&] {
        canvas->addAttribute(note);
        VideoOutputMap* map = VideoOutputMap::getVideoOutputMap(*canvas, "7");
        map->sink(QStringLiteral("HDMI-1"))->setSourceItemName(*note);
    }));
    auto* theirs = dynamic_cast<SharedCanvas*>(b.root());
    ASSERT_NE(theirs, nullptr);
    VideoOutputSink* seen = nullptr;
    ASSERT_TRUE(b.pump([&] {
        // Looked for without sink(), which would add one to this replica.
        const auto* map = dynamic_cast<VideoOutputMap*>(theirs->attribute("video_output_7"));
        // seen is cleared first, so a repeated evaluation keeps no pointer from an earlier pass.
        seen = nullptr;
        for (Ostrel::Attribute* child : map ? map->attributes() : std::vector<Ostrel::Attribute*>{}) {
            auto* sink = dynamic_cast<VideoOutputSink*>(child);
            if (sink && sink->outputName.value() == QStringLiteral("HDMI-1"))
                seen = sink;
        }
        // Name and source are separate attributes; waiting for both keeps the checks below from
        // reading a half-filled sink.
        return seen && !seen->sourceItemName().isEmpty();
    }));
    EXPECT_EQ(seen->sourceItemName(), note->name());
    // getVideoOutputMap() may create, so it is called once the map has arrived; it must then
    // answer the received one.
    EXPECT_EQ(VideoOutputMap::getVideoOutputMap(*theirs, "7"), seen->host());
    EXPECT_EQ(seen->host()->attributes().size(), 1u);
}

} // namespace
