#pragma once

#include "quillon/elements/CanvasItem.h"

#include "ostrel/AttributeT.h"

namespace Quillon {

class Connection;

// One visible area of a client, a child of that client's connection. Changes of its place ("location",
// "size", "scale"), workspace and presentation are reported through the transient root that holds the
// connection; "followed-view-name" and "depth" are not. Main thread.
class View : public CanvasItem
{
public:
    View();
    // Leaves the host first, so that the connection reports the removal while the view is whole.
    ~View() override;

    // The host connection, or null for a view outside a connection.
    Connection* connection() const;

    Ostrel::AttributeT<QString> followedViewName{this, "followed-view-name"};
    Ostrel::AttributeT<QString> workspaceName{this, "workspace-name"};
    Ostrel::AttributeT<QString> presenting{this, "presenting"};
};

} // namespace Quillon
