/*
 * Finds a mirrored group through its decimal node name: id 12 looks up the child "12", and a child
 * of another class gives null.
 */
#include "quillon/serverindex/GroupContainer.h"

#include "quillon/serverindex/Group.h"

#include <QByteArray>

namespace Quillon {

GroupContainer::GroupContainer()
{
    setFlags(FLAG_IGNORE_HOST_CHANGES | FLAG_IGNORE_ATTRIBUTE_CHANGES);
}

GroupContainer::~GroupContainer() = default;

Group* GroupContainer::findGroupById(int32_t id) const
{
    return dynamic_cast<Group*>(attribute(QByteArray::number(id)));
}

} // namespace Quillon
