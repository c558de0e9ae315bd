/*
 * Turns workspaces, video outputs and video inputs into the JSON that the REST model sends, and a
 * requested view rectangle into the scale and location to store. The functions keep no state and
 * write to no document; the model sends or commits what they return. The element lists come from a
 * walk of the tree and are sorted, and their pointers do not own the elements. viewPlacement
 * reverses the view_rectangle arithmetic of serializeWorkspace, so the two must change together.
 */
#include "Calloway/models/ClientStateModelJson.h"

#include "Calloway/rest/JsonParseHelpers.h"
#include "Calloway/models/WidgetTreeModelWalk.h"

#include "ferrow/Trace.h"
#include "quillon/documents/VideoInput.h"
#include "quillon/documents/VideoOutputSink2.h"
#include "quillon/documents/Workspace.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace Calloway::ClientStateJson {

namespace {

QJsonObject sizeJson(const Zephrin::SizeT<float>& size)
{
    return QJsonObject{{"width", double(size.width)}, {"height", double(size.height)}};
}

bool finite(float value)
{
    return std::isfinite(value);
}

template <class T>
std::vector<T*> collect(Korrin::Element* root)
{
    std::vector<T*> found;
    visitTreePreOrder(root, [&found](Korrin::Element* element) {
        if (auto* typed = dynamic_cast<T*>(element))
            found.push_back(typed);
        return true;
    });
    return found;
}

} // namespace

std::optional<QJsonObject> serializeWorkspace(const Quillon::Workspace& workspace)
{
    const QString state = workspace.workspaceState.value();
    const int index = workspace.workspaceIndex.value();
    const Zephrin::Vector2T<float> location = workspace.location.value();
    const Zephrin::SizeT<float> size = workspace.size.value();
    // Each test fails only for a value below 0, so that a component that is not a number passes.
    if (state.isEmpty() || index < 0 || location.x < 0 || location.y < 0 || size.width < 0 || size.height < 0)
        return std::nullopt;
    QJsonObject json{{"index", index},
                     {"size", sizeJson(size)},
                     {"pinned", workspace.pinned.value()},
                     {"location", QJsonObject{{"x", double(location.x)}, {"y", double(location.y)}}},
                     {"canvas_id", workspace.canvasId.value()},
                     {"workspace_name", workspace.workspaceName.value()},
                     {"info_panel_visible", workspace.infoPanelVisible.value()},
                     {"state", "normal"},
                     {"user", workspace.userEmail.value()},
                     {"server_id", workspace.serverId.value()},
                     {"workspace_state", state}};
    const Zephrin::SizeT<float> canvas = workspace.canvasSize.value();
    if (state == QLatin1String("open") && canvas.width > 0 && canvas.height > 0)
        json.insert("canvas_size", sizeJson(canvas));
    const float scale = workspace.viewScale.value();
    const Zephrin::Vector2T<float> view = workspace.viewLocation.value();
    // The view location is where the canvas origin lies in the workspace, so the visible corner is
    // its negative divided by the scale. With size 1920 x 1080, scale 2 and view location (-200,
    // -100), the corner is (100, 50), the width (1920 + 200) / 2 - 100 = 960 and the height 540.
    const float x = -view.x / scale;
    const float y = -view.y / scale;
    const float width = (size.width - view.x) / scale - x;
    const float height = (size.height - view.y) / scale - y;
    // x and y enter into width and height, so testing these two covers all four. A scale of 0
    // makes them infinite or not a number, and the rectangle is left out.
    if (finite(width) && finite(height))
        json.insert("view_rectangle",
                    QJsonObject{{"x", double(x)}, {"y", double(y)}, {"width", double(width)}, {"height", double(height)}});
    return json;
}

QJsonObject serializeVideoOutput(const Quillon::VideoOutputSink2& output)
{
    return QJsonObject{{"label", output.outputName.value()},
                       {"source", output.source.value()},
                       {"suspended", output.suspended.value()},
                       {"index", output.index.value()}};
}

QJsonObject serializeVideoInput(const Quillon::VideoInput& input)
{
    const Zephrin::SizeT<int> resolution = input.resolution.value();
    return QJsonObject{{"name", input.inputName.value()},
                       {"source", input.source.value()},
                       {"resolution", QJsonObject{{"width", resolution.width}, {"height", resolution.height}}}};
}

// Shares the keys index and state with serializeWorkspace, which gives "normal" as the state, so
// that a reader can tell a deletion from an update.
QJsonObject deletedWorkspace(int index)
{
    return QJsonObject{{"index", index}, {"state", "deleted"}};
}

void sortWorkspaces(std::vector<Quillon::Workspace*>& workspaces)
{
    // Location x breaks ties between equal indexes: (index 1, x 0), (0, 500), (0, 100) become (0,
    // 100), (0, 500), (1, 0).
    std::sort(workspaces.begin(), workspaces.end(), [](const Quillon::Workspace* a, const Quillon::Workspace* b) {
        const int ia = a->workspaceIndex.value();
        const int ib = b->workspaceIndex.value();
        if (ia != ib)
            return ia < ib;
        return a->location.value().x < b->location.value().x;
    });
}

std::vector<Quillon::VideoOutputSink2*> videoOutputs(Korrin::Element* root)
{
    auto outputs = collect<Quillon::VideoOutputSink2>(root);
    std::sort(outputs.begin(), outputs.end(), [](const Quillon::VideoOutputSink2* a, const Quillon::VideoOutputSink2* b) {
        return a->index.value() < b->index.value();
    });
    return outputs;
}

// This order gives the inputs their ids in readElement; inputs with equal sources may come out in
// either order.
std::vector<Quillon::VideoInput*> videoInputs(Korrin::Element* root)
{
    auto inputs = collect<Quillon::VideoInput>(root);
    // QString compares by UTF-16 code units, case-sensitively.
    std::sort(inputs.begin(), inputs.end(), [](const Quillon::VideoInput* a, const Quillon::VideoInput* b) {
        return a->source.value() < b->source.value();
    });
    return inputs;
}

std::optional<ViewPlacement> viewPlacement(const Quillon::Workspace& workspace, const QVariantMap& parameters)
{
    const QString key = QStringLiteral("view_rectangle");
    // Not-a-number stands for a value that was not given, since 0 and negative corners are valid
    // ones. A missing part ends in none, which means no change of view and not an error.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Zephrin::Vector2T<float> corner = parseLocation(parameters, key, {nan, nan});
    if (!finite(corner.x) || !finite(corner.y))
        return std::nullopt;
    const Zephrin::SizeT<float> requested = parseSize(parameters, key, {nan, nan});
    if (!finite(requested.width) || !finite(requested.height))
        return std::nullopt;
    const Zephrin::SizeT<float> size = workspace.size.value();
    if (!finite(size.width) || !finite(size.height) || size.width < 0 || size.height < 0) {
        Ferrow::Trace::traceMsg(nullptr, Ferrow::Trace::Error, "Quilonn::Workspace has no valid workspace size");
        return std::nullopt;
    }
    const Zephrin::SizeT<float> canvas = workspace.canvasSize.value();
    if (!finite(canvas.width) || !finite(canvas.height) || canvas.width < 0 || canvas.height < 0) {
        Ferrow::Trace::traceMsg(nullptr, Ferrow::Trace::Error,
                                "Quillon::Workspace has no valid canvas size information");
        return std::nullopt;
    }
    // A negative component counts as not given.
    const float height = requested.height < 0 ? 0.0f : std::min(canvas.height, requested.height);
    float width = 0;
    // The width counts only if it exceeds the height; otherwise, or if negative, it follows from
    // the height and the workspace's proportions. For a 1920 x 1080 workspace on a large enough
    // canvas, a request of 300 x 540 gives 1920 / 1080 * 540 = 960, just as -1 x 540 does.
    if (requested.width < 0) {
        width = size.width / size.height * height;
    } else {
        width = std::min(canvas.width, requested.width);
        if (width <= height)
            width = size.width / size.height * height;
    }
    // The scale comes from the width alone. For a width of 960 and corner (100, 50) it is 1920 /
    // 960 = 2 and the location (-200, -100), which serializeWorkspace turns back into that corner
    // and width.
    const float scale = size.width / width;
    const ViewPlacement placement{scale, -corner.x * scale, -corner.y * scale};
    // A zero width or height would put an infinite or undefined view on the workspace.
    if (!(width > 0) || !finite(scale) || scale <= 0 || !finite(placement.x) || !finite(placement.y))
        throw std::invalid_argument("view_rectangle gives no view: its width and height must be greater than 0");
    return placement;
}

} // namespace Calloway::ClientStateJson
