#pragma once

#include "quillon/events/TransientRootEvents.h"

#include "client/Element.h"

#include <QList>

namespace Quillon {

class View;

// The transient root of a client copy of a canvas: the connections of the clients looking at the canvas
// right now, each with its views. Reports views and connections that change or go (TransientRootEvents);
// adding a connection reports nothing until one of its attributes changes. Main thread.
class TransientRoot : public Korrin::Element, public TransientRootEvents
{
public:
    TransientRoot();
    ~TransientRoot() override;

    // Every view of every connection child, connections in child order, views in child order within each.
    QList<View*> views() const;

protected:
    // A connection that goes reports each of its views removed, then itself.
    void attributeRemoved(Ostrel::Attribute* attribute) override;
};

} // namespace Quillon
