#pragma once

#include <QJsonObject>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace Korrin {
class Element;
}

namespace Quillon {
class VideoInput;
class VideoOutputSink2;
class Workspace;
} // namespace Quillon

namespace Calloway {

// The JSON forms of a client's workspaces, video outputs and video inputs, their list orders, and the
// view on a canvas that a requested rectangle gives a workspace. Pure functions of the elements' current
// attributes.
namespace ClientStateJson {

// None for a workspace that is not complete yet: no state, no index, or a negative size or location.
std::optional<QJsonObject> serializeWorkspace(const Quillon::Workspace& workspace);
QJsonObject serializeVideoOutput(const Quillon::VideoOutputSink2& output);
QJsonObject serializeVideoInput(const Quillon::VideoInput& input);
// The object that stands for a workspace that went away.
QJsonObject deletedWorkspace(int index);

// By index, then by location x.
void sortWorkspaces(std::vector<Quillon::Workspace*>& workspaces);
// Every video output, respectively input, at any depth below the root; outputs by index, inputs by source.
std::vector<Quillon::VideoOutputSink2*> videoOutputs(Korrin::Element* root);
std::vector<Quillon::VideoInput*> videoInputs(Korrin::Element* root);

struct ViewPlacement {
    float scale = 0;
    float x = 0;
    float y = 0;
};
// What the request's "view_rectangle" asks of the workspace: the requested rectangle's top left corner
// on the workspace's origin, its width (or its height) cut to the canvas and fitted to the workspace.
// None when the parameter is absent or incomplete, or when the workspace's sizes are not known (logged).
// Throws std::invalid_argument when the rectangle gives no finite view (a zero width or height).
std::optional<ViewPlacement> viewPlacement(const Quillon::Workspace& workspace, const QVariantMap& parameters);

} // namespace ClientStateJson
} // namespace Calloway
