#pragma once

#include <functional>

namespace Korrin {
class Element;
}

namespace Calloway {

// Whether an annotation may be created inside the element: every element but a connector, a table cell
// and the canvas background (exact classes, not their bases).
bool isAnnotatableParent(const Korrin::Element& element);

// Walks the tree in pre-order, parents before children in stored child order, skipping children that are
// not elements. A visitor's false ends the whole walk, and the result is then false; a null root gives
// false. Each level works on its own copy of the visitor, so state belongs outside it.
bool visitTreePreOrder(Korrin::Element* root, std::function<bool(Korrin::Element*)> visitor);
// The same walk with each node's children in byte-wise order of their names: the order of the server's tree,
// which a client loading the canvas receives, whatever order this replica added them in.
bool visitTreeInNameOrder(Korrin::Element* root, const std::function<bool(Korrin::Element*)>& visitor);

} // namespace Calloway
