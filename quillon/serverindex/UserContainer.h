#pragma once

#include "quillon/events/UserContainerEvents.h"

#include "client/Element.h"

#include <cstdint>

namespace Quillon {

class User;

// The "user_container" child of the server index's transient root: the mirrored user accounts, each
// named by its user id. Main thread only.
class UserContainer : public Korrin::Element, public UserContainerEvents
{
public:
    UserContainer();
    ~UserContainer() override;

    User* findUserById(int32_t id) const;
};

} // namespace Quillon
