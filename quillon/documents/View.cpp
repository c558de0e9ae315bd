/*
 * Forwards changes of a view's five watched values to the transient root two levels up, from view
 * to connection to root. The path is walked at each change, so nothing is raised while either link
 * is absent.
 */
#include "quillon/documents/View.h"

#include "quillon/documents/Connection.h"
#include "quillon/documents/TransientRoot.h"

namespace Quillon {

View::View() : CanvasItem(Korrin::Element::FLAG_IGNORE_HOST_CHANGES)
{
    const auto changed = [this](Ostrel::Attribute*, int) {
        const Connection* owner = connection();
        if (auto* root = owner ? dynamic_cast<TransientRoot*>(owner->host()) : nullptr)
            root->viewChanged.raise(this);
    };
    workspaceName.addListener(changed, Ostrel::Attribute::ROLE_CHANGE);
    presenting.addListener(changed, Ostrel::Attribute::ROLE_CHANGE);
    location.addListener(changed, Ostrel::Attribute::ROLE_CHANGE);
    size.addListener(changed, Ostrel::Attribute::ROLE_CHANGE);
    scale.addListener(changed, Ostrel::Attribute::ROLE_CHANGE);
}

View::~View()
{
    removeHost();
}

Connection* View::connection() const
{
    // A host of another type gives null too.
    return dynamic_cast<Connection*>(host());
}

} // namespace Quillon
