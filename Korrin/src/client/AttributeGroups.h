#pragma once

#include "client/AttributeGroup.h"

#include <QByteArray>
#include <QVector>

#include <memory>

namespace Korrin {

// What one node type declares about its attributes: the groups locked together, and the attributes that
// never leave this process. Filled once, on whichever thread builds the type registry, before any
// replica uses it; then only read (main thread).
class AttributeGroups
{
public:
    AttributeGroups();

    // Adds one lock group of the names; a name already in an earlier group is reported and added all the same.
    void addLockGroup(const QVector<QByteArray>& names);
    // The first lock group holding the name, or null; the unsynchronised set is not searched.
    std::shared_ptr<AttributeGroup> findLockGroupWithAttribute(const QByteArray& name) const;

    QVector<std::shared_ptr<AttributeGroup>> lockGroups;
    AttributeGroup unsynchronisedAttributes;
};

} // namespace Korrin
