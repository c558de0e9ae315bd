#pragma once

#include "client/Element.h"

#include <cstdint>

namespace Quillon {

class Group;

// The "group_container" child of the server index's transient root: the mirrored groups, each named by
// its group id. Main thread only.
class GroupContainer : public Korrin::Element
{
public:
    GroupContainer();
    ~GroupContainer() override;

    Group* findGroupById(int32_t id) const;
};

} // namespace Quillon
