#pragma once

#include "client/Element.h"

#include "ferrow/ColorPMA.h"
#include "ostrel/AttributeColorPMA.h"
#include "ostrel/AttributeT.h"
#include "ostrel/AttributeVectorContainer.h"

#include <QString>

#include <cstdint>

namespace Quillon {

// One user account as the server mirrors it into the server index's transient root; the user id is the
// node name in decimal. Every change of it is reported to the index as userChanged. Main thread only.
class User : public Korrin::Element
{
public:
    // The built-in guest account.
    static constexpr int32_t kGuestUserId = 100;

    User();
    ~User() override;

    int32_t userId() const;

    Ostrel::AttributeT<QString> fullName{this, "full-name"};
    Ostrel::AttributeT<QString> email{this, "email"};
    Ostrel::AttributeT<bool> isAdmin{this, "is-admin", false};
    Ostrel::AttributeT<bool> isBlocked{this, "is-blocked", false};
    Ostrel::AttributeVectorContainer<int32_t> groups{this, "groups"};
    // The default layer holds the colour derived from the e-mail address; a synchronised value hides it.
    Ostrel::AttributeT<Ferrow::ColorPMA> avatarColor;

private:
    void raiseUserChanged();
    void emailChanged();
    void blockedChanged();
};

} // namespace Quillon
