/*
 * Walks an element tree in pre-order and tells which elements may take an annotation inside them.
 * In both walks the visitor sees a node before its children, and a false travels back up through
 * each level of recursion. One walk follows the stored child order; the other gathers a node's
 * element children, sorts them by name and then descends.
 */
#include "Calloway/models/WidgetTreeModelWalk.h"

#include "Calloway/models/ClassMemo.h"

#include "client/Element.h"
#include "core/NameSortKey.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/Connector.h"
#include "quillon/elements/TableCell.h"

#include <algorithm>
#include <cstdint>
#include <typeinfo>
#include <vector>

namespace Calloway {

bool isAnnotatableParent(const Korrin::Element& element)
{
    // typeid on a reference gives the object's own class, so a class derived from TableCell
    // compares unequal here and is accepted.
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

namespace {

// A child in the walk's order: the first eight bytes of its name as a number decide most comparisons
// without reading the name.
struct NamedChild {
    uint64_t prefix;
    Korrin::Element* element;
};

class NameOrderWalk {
public:
    explicit NameOrderWalk(const std::function<bool(Korrin::Element*)>& visitor)
        : m_visitor(visitor)
    {
    }

    bool visit(Korrin::Element* root)
    {
        if (!root || !m_visitor(root))
            return false;
        // Filled after the visitor has run on root, so children added by that call are included.
        // It holds bare pointers: the visitor must not destroy a sibling that is still waiting.
        std::vector<NamedChild> children;
        for (Ostrel::Attribute* child : root->attributes()) {
            if (m_elements.of(*child, [](const Ostrel::Attribute& a) { return dynamic_cast<const Korrin::Element*>(&a) != nullptr; })) {
                auto* element = static_cast<Korrin::Element*>(child);
                children.push_back({Korrin::NameSortKey::of(element->name()), element});
            }
        }
        // The names rectangle1 and rectangle2 share their first eight bytes, so the full names
        // decide; button10 and button12 already differ in the prefix. Siblings with equal names
        // keep their stored order, because the sort is stable.
        std::stable_sort(children.begin(), children.end(), [](const NamedChild& a, const NamedChild& b) {
            return a.prefix != b.prefix ? a.prefix < b.prefix : a.element->name() < b.element->name();
        });
        for (const NamedChild& child : children) {
            if (!visit(child.element))
                return false;
        }
        return true;
    }

private:
    const std::function<bool(Korrin::Element*)>& m_visitor;
    // Whether a class is an element.
    ClassMemo<bool> m_elements;
};

} // namespace

bool visitTreeInNameOrder(Korrin::Element* root, const std::function<bool(Korrin::Element*)>& visitor)
{
    return NameOrderWalk(visitor).visit(root);
}

} // namespace Calloway
