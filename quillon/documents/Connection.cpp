/*
 * Turns attribute and child changes of one client connection into events on the transient root
 * that holds it. The root is looked up from the host at each event, so a connection with no host,
 * or with another kind of host, reports nothing.
 */
#include "quillon/documents/Connection.h"

#include "quillon/documents/TransientRoot.h"
#include "quillon/documents/View.h"

namespace Quillon {

Connection::Connection() : CanvasElement(Korrin::Element::FLAG_IGNORE_HOST_CHANGES)
{
    const auto changed = [this](Ostrel::Attribute*, int) {
        if (TransientRoot* transientRoot = root())
            transientRoot->connectionChanged.raise(this);
    };
    userName.addListener(changed, Ostrel::Attribute::ROLE_CHANGE);
    installationName.addListener(changed, Ostrel::Attribute::ROLE_CHANGE);
    userId.addListener(changed, Ostrel::Attribute::ROLE_CHANGE);
}

Connection::~Connection()
{
    // Once the destructor is over this object no longer counts as a Connection: the root's
    // dynamic_cast would give null and neither the views nor the connection would be reported.
    removeHost();
}

QList<View*> Connection::views() const
{
    QList<View*> result;
    for (Ostrel::Attribute* child : attributes()) {
        if (auto* view = dynamic_cast<View*>(child))
            result.append(view);
    }
    return result;
}

QString Connection::shortName() const
{
    if (!userName.value().isEmpty())
        return userName.value();
    if (!installationName.value().isEmpty())
        return installationName.value();
    return QStringLiteral("<NA>");
}

QString Connection::longName() const
{
    // "Ann" and "Desk" give "Ann, Desk". The two-argument arg() fills both places in one pass, so
    // a user name that contains "%2" is not expanded.
    if (!userName.value().isEmpty() && !installationName.value().isEmpty())
        return QStringLiteral("%1, %2").arg(userName.value(), installationName.value());
    return shortName();
}

void Connection::attributeAdded(Ostrel::Attribute* attribute)
{
    CanvasElement::attributeAdded(attribute);
    auto* view = dynamic_cast<View*>(attribute);
    TransientRoot* transientRoot = root();
    if (view && transientRoot)
        transientRoot->viewChanged.raise(view);
}

void Connection::attributeRemoved(Ostrel::Attribute* attribute)
{
    CanvasElement::attributeRemoved(attribute);
    auto* view = dynamic_cast<View*>(attribute);
    TransientRoot* transientRoot = root();
    if (view && transientRoot)
        transientRoot->viewRemoved.raise(view);
}

TransientRoot* Connection::root() const
{
    return dynamic_cast<TransientRoot*>(host());
}

} // namespace Quillon
