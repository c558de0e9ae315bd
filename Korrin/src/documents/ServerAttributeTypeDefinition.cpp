/*
 * Answers two questions about a declared attribute's type id: whether it names an array, and which
 * arriving ids it accepts.
 */
#include "documents/ServerAttributeTypeDefinition.h"

#include "brisko/ValueTypeId.h"

namespace Korrin {

using namespace Brisko::ValueTypeId;

bool ServerAttributeTypeDefinition::isVectorType() const
{
    return typeId > 0xFFFFFF;
}

bool ServerAttributeTypeDefinition::isComparableType(uint32_t otherTypeId) const
{
    if (otherTypeId == typeId)
        return true;
    // One way only: Int32 accepts UInt32, but UInt32 does not accept Int32.
    switch (typeId) {
    case Color:
        return otherTypeId == ColorPMA;
    case Int32:
        return otherTypeId == UInt32;
    case Int64:
        return otherTypeId == UInt64;
    default:
        return false;
    }
}

} // namespace Korrin
