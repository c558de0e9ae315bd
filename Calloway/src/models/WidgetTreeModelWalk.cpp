#include "Calloway/models/WidgetTreeModelWalk.h"

#include "client/Element.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/Connector.h"
#include "quillon/elements/TableCell.h"

#include <algorithm>
#include <typeinfo>
#include <vector>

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

bool visitTreeInNameOrder(Korrin::Element* root, const std::function<bool(Korrin::Element*)>& visitor)
{
    if (!root || !visitor(root))
        return false;
    std::vector<Korrin::Element*> children;
    for (Ostrel::Attribute* child : root->attributes()) {
        if (auto* element = dynamic_cast<Korrin::Element*>(child))
            children.push_back(element);
    }
    std::stable_sort(children.begin(), children.end(),
                     [](const Korrin::Element* a, const Korrin::Element* b) { return a->name() < b->name(); });
    for (Korrin::Element* element : children) {
        if (!visitTreeInNameOrder(element, visitor))
            return false;
    }
    return true;
}

} // namespace Calloway
