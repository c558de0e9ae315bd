// The JSON forms of a client's workspaces, video outputs and inputs, their list orders, and the view a
// requested rectangle gives a workspace.
#include "Calloway/models/ClientStateModelJson.h"

#include "quillon/documents/VideoInput.h"
#include "quillon/documents/VideoOutputSink2.h"
#include "quillon/documents/Workspace.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using namespace Calloway::ClientStateJson;
using Quillon::Workspace;

// A complete, open workspace of 1920 x 1080 on a canvas of 4000 x 3000.
void makeComplete(Workspace& workspace, int index = 0, float x = 0)
{
    workspace.workspaceState.setValue(QStringLiteral("open"));
    workspace.workspaceIndex.setValue(index);
    workspace.size = Zephrin::SizeT<float>{1920.0f, 1080.0f};
    workspace.location.component(0).setValue(x);
    workspace.canvasSize = Zephrin::SizeT<float>{4000.0f, 3000.0f};
    workspace.viewScale.setValue(1.0f);
}

TEST(ClientStateJson, AWorkspaceIsShownOnlyOnceCompleteWithCanvasSizeOnlyWhenOpen)
{
    struct Case {
        const char* name;
        std::function<void(Workspace&)> change;
        bool shown;
        bool canvasSize;
    };
    const Case cases[] = {
        {"complete", [](Workspace&) {}, true, true},
        {"index not known", [](Workspace& w) { w.workspaceIndex.setValue(-1); }, false, false},
        {"no state", [](Workspace& w) { w.workspaceState.setValue(QString()); }, false, false},
        {"negative size", [](Workspace& w) { w.size = Zephrin::SizeT<float>{-1.0f, 1080.0f}; }, false, false},
        {"negative location", [](Workspace& w) { w.location.component(1).setValue(-0.5f); }, false, false},
        {"size not a number", [](Workspace& w) { w.size = Zephrin::SizeT<float>{std::nanf(""), 1080.0f}; }, true, true},
        {"state in capitals", [](Workspace& w) { w.workspaceState.setValue(QStringLiteral("Open")); }, true, false},
        {"closed", [](Workspace& w) { w.workspaceState.setValue(QStringLiteral("closed")); }, true, false},
        {"canvas width 0", [](Workspace& w) { w.canvasSize = Zephrin::SizeT<float>{0.0f, 3000.0f}; }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace workspace;
        makeComplete(workspace);
        c.change(workspace);
        const auto json = serializeWorkspace(workspace);
        ASSERT_EQ(c.shown, json.has_value());
        if (!json)
            continue;
        EXPECT_EQ(c.canvasSize, json->contains("canvas_size"));
        EXPECT_EQ("normal", json->value("state").toString());
        EXPECT_EQ(workspace.workspaceState.value(), json->value("workspace_state").toString());
    }
}

TEST(ClientStateJson, TheViewRectangleIsTheCanvasPartTheWorkspaceShows)
{
    Workspace workspace;
    makeComplete(workspace, 3);
    workspace.viewScale.setValue(2.0f);
    workspace.viewLocation.component(0).setValue(-100.0f);
    workspace.viewLocation.component(1).setValue(-50.0f);
    workspace.pinned.setValue(true);
    workspace.workspaceName.setValue(QStringLiteral("Left wall"));
    workspace.canvasId.setValue(QStringLiteral("cv-1"));
    workspace.userEmail.setValue(QStringLiteral("a@b.c"));
    workspace.serverId.setValue(QStringLiteral("srv"));
    const auto json = serializeWorkspace(workspace);
    ASSERT_TRUE(json);
    EXPECT_EQ((QJsonObject{{"x", 50}, {"y", 25}, {"width", 960}, {"height", 540}}), json->value("view_rectangle").toObject());
    EXPECT_EQ((QJsonObject{{"index", 3},
                           {"size", QJsonObject{{"width", 1920}, {"height", 1080}}},
                           {"pinned", true},
                           {"location", QJsonObject{{"x", 0}, {"y", 0}}},
                           {"canvas_id", "cv-1"},
                           {"canvas_size", QJsonObject{{"width", 4000}, {"height", 3000}}},
                           {"workspace_name", "Left wall"},
                           {"info_panel_visible", false},
                           {"view_rectangle", json->value("view_rectangle")},
                           {"state", "normal"},
                           {"user", "a@b.c"},
                           {"server_id", "srv"},
                           {"workspace_state", "open"}}),
              *json);

    workspace.viewScale.setValue(0.0f);
    const auto unscaled = serializeWorkspace(workspace);
    ASSERT_TRUE(unscaled);
    EXPECT_FALSE(unscaled->contains("view_rectangle"));
    EXPECT_EQ(12, unscaled->size());
}

TEST(ClientStateJson, ListsAreSortedByIndexThenXOutputsByIndexInputsBySource)
{
    Workspace a, b, c;
    makeComplete(a, 1, 300);
    makeComplete(b, 1, 100);
    makeComplete(c, 0, 900);
    std::vector<Workspace*> workspaces{&a, &b, &c};
    sortWorkspaces(workspaces);
    EXPECT_EQ((std::vector<Workspace*>{&c, &b, &a}), workspaces);

    Korrin::Element root;
    auto* nested = new Korrin::Element;
    root.addAttribute("nested", nested);
    for (const char* source : {"b", "B", "a"}) {
        auto* input = new Quillon::VideoInput;
        input->source.setValue(QString::fromLatin1(source));
        (source[0] == 'a' ? nested : &root)->addAttribute(QByteArray("input-") + source, input);
    }
    for (int index : {5, 2}) {
        auto* output = new Quillon::VideoOutputSink2;
        output->index.setValue(index);
        output->outputName.setValue(QStringLiteral("out %1").arg(index));
        nested->addAttribute(QByteArray("output-") + QByteArray::number(index), output);
    }
    QStringList sources;
    for (const auto* input : videoInputs(&root))
        sources.append(input->source.value());
    EXPECT_EQ((QStringList{"B", "a", "b"}), sources);
    const auto outputs = videoOutputs(&root);
    ASSERT_EQ(2u, outputs.size());
    EXPECT_EQ((QJsonObject{{"label", "out 2"}, {"source", ""}, {"suspended", false}, {"index", 2}}),
              serializeVideoOutput(*outputs[0]));
    EXPECT_EQ((QJsonObject{{"name", ""}, {"source", "B"}, {"resolution", QJsonObject{{"width", 0}, {"height", 0}}}}),
              serializeVideoInput(*videoInputs(&root)[0]));
    EXPECT_TRUE(videoOutputs(nullptr).empty());
}

TEST(ClientStateJson, ARequestedRectangleIsCutToTheCanvasAndFittedToTheWorkspace)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Zephrin::SizeT<float> size;
        Zephrin::SizeT<float> canvas;
        QVariant rectangle;
        bool placed;
        float scale;
        float x;
        float y;
    };
    auto rect = [](double x, double y, double width, double height) {
        return QVariant(QVariantMap{{"x", x}, {"y", y}, {"width", width}, {"height", height}});
    };
    const Case cases[] = {
        {"width decides", {1920, 1080}, {5000, 5000}, rect(10, 20, 2000, 1000), true, 0.96f, -9.6f, -19.2f},
        {"height decides", {1920, 1080}, {5000, 5000}, rect(0, 0, 1000, 2000), true, 0.54f, 0, 0},
        {"height not given", {2000, 1000}, {5000, 5000}, rect(0, 0, 1000, -1), true, 2, 0, 0},
        {"width not given", {2000, 1000}, {5000, 5000}, rect(0, 0, -1, 500), true, 2, 0, 0},
        {"cut to the canvas", {1000, 500}, {500, 500}, rect(0, 0, 2000, 100), true, 2, 0, 0},
        {"no height", {1920, 1080}, {5000, 5000}, QVariant(QVariantMap{{"x", 0}, {"y", 0}, {"width", 10}}), false, 0, 0, 0},
        {"text", {1920, 1080}, {5000, 5000}, QVariant(QStringLiteral("{\"x\":0}")), false, 0, 0, 0},
        {"size not known", {-1, -1}, {5000, 5000}, rect(0, 0, 100, 100), false, 0, 0, 0},
        {"canvas not known", {1920, 1080}, {nan, 10}, rect(0, 0, 100, 100), false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace workspace;
        workspace.size = c.size;
        workspace.canvasSize = c.canvas;
        const auto placement = viewPlacement(workspace, {{"view_rectangle", c.rectangle}});
        ASSERT_EQ(c.placed, placement.has_value());
        if (!placement)
            continue;
        EXPECT_NEAR(c.scale, placement->scale, 1e-5);
        EXPECT_NEAR(c.x, placement->x, 1e-4);
        EXPECT_NEAR(c.y, placement->y, 1e-4);
    }
    EXPECT_FALSE(viewPlacement(Workspace(), {}));
}

// A rectangle without width and height, or a workspace without height, gives no finite view: refused
// rather than written.
TEST(ClientStateJson, ARectangleThatGivesNoFiniteViewIsRefused)
{
    Workspace workspace;
    workspace.size = Zephrin::SizeT<float>{1920.0f, 1080.0f};
    workspace.canvasSize = Zephrin::SizeT<float>{5000.0f, 5000.0f};
    const QVariantMap zero{{"view_rectangle", QVariantMap{{"x", 0}, {"y", 0}, {"width", -1}, {"height", -1}}}};
    EXPECT_THROW(viewPlacement(workspace, zero), std::invalid_argument);
    workspace.size = Zephrin::SizeT<float>{1920.0f, 0.0f};
    const QVariantMap some{{"view_rectangle", QVariantMap{{"x", 0}, {"y", 0}, {"width", 100}, {"height", 100}}}};
    EXPECT_THROW(viewPlacement(workspace, some), std::invalid_argument);
}

} // namespace
