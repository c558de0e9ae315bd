/*
 * Gathers the views of all connection children and, when a connection is removed, reports its
 * views and then the connection itself. Children of other classes are passed over.
 */
#include "quillon/documents/TransientRoot.h"

#include "quillon/documents/Connection.h"
#include "quillon/documents/View.h"

namespace Quillon {

TransientRoot::TransientRoot() = default;

TransientRoot::~TransientRoot() = default;

QList<View*> TransientRoot::views() const
{
    QList<View*> result;
    for (Ostrel::Attribute* child : attributes()) {
        if (const auto* connection = dynamic_cast<const Connection*>(child))
            result.append(connection->views());
    }
    return result;
}

void TransientRoot::attributeRemoved(Ostrel::Attribute* attribute)
{
    Korrin::Element::attributeRemoved(attribute);
    auto* connection = dynamic_cast<Connection*>(attribute);
    if (!connection)
        return;
    // views() returns a fresh list, so a listener that detaches a view does not disturb this loop.
    for (View* view : connection->views())
        viewRemoved.raise(view);
    connectionRemoved.raise(connection);
}

} // namespace Quillon
