/*
 * Builds a node type's lock groups and finds the group of a name by scanning them in the order
 * they were added.
 */
#include "client/AttributeGroups.h"

#include "ferrow/Trace.h"

namespace Korrin {

AttributeGroups::AttributeGroups()
{
    unsynchronisedAttributes.addAttribute(QByteArrayLiteral("remote-stream-available"));
}

void AttributeGroups::addLockGroup(const QVector<QByteArray>& names)
{
    auto group = std::make_shared<AttributeGroup>();
    for (const QByteArray& name : names) {
        // The new group joins the list only after the loop, so a name repeated within names is not
        // reported, just dropped by addAttribute.
        if (findLockGroupWithAttribute(name))
            Ferrow::Trace::fatal("AttributeGroups::addGroup # Attribute %s is already in a previous group", name.constData());
        group->addAttribute(name);
    }
    lockGroups.append(std::move(group));
}

std::shared_ptr<AttributeGroup> AttributeGroups::findLockGroupWithAttribute(const QByteArray& name) const
{
    for (const std::shared_ptr<AttributeGroup>& group : lockGroups) {
        if (group->contains(name))
            return group;
    }
    return nullptr;
}

} // namespace Korrin
