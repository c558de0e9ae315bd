#include "Calloway/models/WidgetTreeModelWalk.h"

#include "client/Element.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/Connector.h"
#include "quillon/elements/TableCell.h"

#include <typeinfo>

namespace Calloway {

bool isAnnotatableParent(const Korrin::Element& element)
{
    const std::type_info& type = typeid(element);
    return type != typeid(Quillon::Connector) && type != typeid(Quillon::TableCell) &&
           type != typeid(Quillon::CanvasBackground);
}

bool visitTreePreOrder(Korrin::Element* root, std::function<bool(Korrin::Element*)> visitor)
{
    if (!root || !visitor(root))
        return false;
    for (Ostrel::Attribute* child : root->attributes()) {
        auto* element = dynamic_cast<Korrin::Element*>(child);
        if (element && !visitTreePreOrder(element, visitor))
            return false;
    }
    return true;
}

} // namespace Calloway
