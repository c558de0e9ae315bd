/*
 * Looks up mirrored users by writing the id in decimal as the attribute name; an attribute that is
 * no User gives null.
 */
#include "quillon/serverindex/UserContainer.h"

#include "quillon/serverindex/User.h"

#include <QByteArray>

namespace Quillon {

UserContainer::UserContainer()
{
    setFlags(FLAG_IGNORE_HOST_CHANGES | FLAG_IGNORE_ATTRIBUTE_CHANGES);
}

UserContainer::~UserContainer() = default;

User* UserContainer::findUserById(int32_t id) const
{
    return dynamic_cast<User*>(attribute(QByteArray::number(id)));
}

} // namespace Quillon
