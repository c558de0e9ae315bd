#pragma once

#include "client/Element.h"

#include "ostrel/AttributeT.h"

namespace Quillon {

// One code action of the code-action map: the identification code and the action it stands for, a
// scheme and a target. The code is handled as an unsigned 64-bit number, stored bit for bit in "code".
// Changes of its three values are reported through the map that holds it. Main thread.
class VantorAction : public Korrin::Element
{
public:
    VantorAction();
    // Leaves the host first, so that the map reports the removal while the action is whole.
    ~VantorAction() override;

    Ostrel::AttributeT<QString> scheme{this, "scheme"};
    Ostrel::AttributeT<QString> target{this, "target"};
    Ostrel::AttributeT<long> code{this, "code", 0};
};

} // namespace Quillon
