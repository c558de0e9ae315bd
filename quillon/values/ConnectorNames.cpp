/*
 * Pairs connector shape and line tip names with their enumeration values, in tables built on first
 * use.
 */
#include "quillon/values/ConnectorNames.h"

namespace Quillon {

const Ostrel::EnumNames& connectorTypes()
{
    static const Ostrel::EnumNames names{{"curve", 0}};
    return names;
}

const Ostrel::EnumNames& lineTips()
{
    static const Ostrel::EnumNames names{{"none", 0}, {"solid-equilateral-triangle", 1}};
    return names;
}

} // namespace Quillon
