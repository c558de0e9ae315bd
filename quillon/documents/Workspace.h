#pragma once

#include "client/Element.h"

#include "ostrel/AttributeLocation2f.h"
#include "ostrel/AttributeSizeT.h"
#include "ostrel/AttributeT.h"
#include "zephrin/SizeT.h"

namespace Quillon {

// One workspace of a client, in its client-state document: the canvas it shows, where and how large,
// and the view on that canvas. A size of -1 x -1 and index -1 mean not known yet.
class Workspace : public Korrin::Element
{
public:
    Workspace();
    ~Workspace() override;

    Ostrel::AttributeT<Zephrin::SizeT<float>> size{this, "size", {-1.0f, -1.0f}, "width", "height"};
    Ostrel::AttributeLocation2f location{this, "location", {0.0f, 0.0f}};
    Ostrel::AttributeT<QString> canvasId{this, "canvas-id"};
    Ostrel::AttributeT<Zephrin::SizeT<float>> canvasSize{this, "canvas-size", {-1.0f, -1.0f}, "canvas-width",
                                                         "canvas-height"};
    Ostrel::AttributeT<QString> workspaceState{this, "workspace-state"};
    Ostrel::AttributeT<int> workspaceIndex{this, "workspace-index", -1};
    Ostrel::AttributeT<QString> userEmail{this, "user-email"};
    Ostrel::AttributeT<QString> serverId{this, "server-id"};
    Ostrel::AttributeT<bool> pinned{this, "pinned", false};
    Ostrel::AttributeT<QString> workspaceName{this, "workspace-name"};
    Ostrel::AttributeLocation2f viewLocation{this, "view-location", {0.0f, 0.0f}};
    Ostrel::AttributeT<float> viewScale{this, "view-scale", 0.0f};
    Ostrel::AttributeT<bool> infoPanelVisible{this, "info-panel-visible", false};
    Ostrel::AttributeT<int> owner{this, "owner", 0};
    Ostrel::AttributeT<QString> command{this, "command"};
};

} // namespace Quillon
