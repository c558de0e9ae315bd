#pragma once

#include "client/Element.h"

#include "ostrel/AttributeT.h"

#include <QString>

namespace Quillon {

// One group as the server mirrors it into the server index's transient root; the group id is the node
// name in decimal. Main thread only.
class Group : public Korrin::Element
{
public:
    Group();
    ~Group() override;

    Ostrel::AttributeT<QString> groupName{this, "group-name"};
    Ostrel::AttributeT<QString> description{this, "description"};
};

} // namespace Quillon
