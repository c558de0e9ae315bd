#pragma once

#include "quillon/elements/CanvasElement.h"

#include "ostrel/AttributeT.h"

#include <QList>
#include <QString>

namespace Quillon {

class TransientRoot;
class View;

// One client connected to a canvas, a child of the canvas's transient root, with that client's views as
// children. Changes of its names and user id, and views added or removed, are reported through the
// transient root that holds it. Main thread.
class Connection : public CanvasElement
{
public:
    Connection();
    // Leaves the host first, so that the root reports the removal while the connection is whole.
    ~Connection() override;

    // The view children in child order.
    QList<View*> views() const;
    // "user-name", else "installation-name", else "<NA>".
    QString shortName() const;
    // "user-name, installation-name" when both are set, else shortName.
    QString longName() const;

    Ostrel::AttributeT<QString> userName{this, "user-name"};
    Ostrel::AttributeT<QString> installationName{this, "installation-name"};
    Ostrel::AttributeT<int> userId{this, "user-id", 0};

protected:
    void attributeAdded(Ostrel::Attribute* attribute) override;
    void attributeRemoved(Ostrel::Attribute* attribute) override;

private:
    // The transient root that holds this connection, or null.
    TransientRoot* root() const;
};

} // namespace Quillon
