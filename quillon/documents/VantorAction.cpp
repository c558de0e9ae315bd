/*
 * Raises actionChanged on the hosting map when scheme, target or code changes. The host is looked
 * up at each change, so values set before the action joins a map raise nothing.
 */
#include "quillon/documents/VantorAction.h"

#include "quillon/documents/VantorActionMap.h"

namespace Quillon {

VantorAction::VantorAction()
{
    setFlags(Korrin::Element::FLAG_IGNORE_HOST_CHANGES);
    const auto changed = [this](Ostrel::Attribute*, int) {
        if (auto* map = dynamic_cast<VantorActionMap*>(host()))
            map->actionChanged.raise(this);
    };
    scheme.addListener(changed, Ostrel::Attribute::ROLE_CHANGE);
    target.addListener(changed, Ostrel::Attribute::ROLE_CHANGE);
    code.addListener(changed, Ostrel::Attribute::ROLE_CHANGE);
}

VantorAction::~VantorAction()
{
    removeHost();
}

} // namespace Quillon
