/*
 * Keeps attribute names unique by a linear search before each append.
 */
#include "client/AttributeGroup.h"

namespace Korrin {

AttributeGroup::AttributeGroup() = default;

void AttributeGroup::addAttribute(const QByteArray& name)
{
    if (!m_names.contains(name))
        m_names.append(name);
}

} // namespace Korrin
