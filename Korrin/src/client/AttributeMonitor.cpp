#include "client/AttributeMonitor.h"

namespace Korrin {

AttributeMonitor::AttributeMonitor(DocumentConnectionInternal& replica, Ostrel::Attribute& attribute)
    : m_replica(replica)
    , m_attribute(attribute)
{
}

AttributeMonitor::~AttributeMonitor() = default;

} // namespace Korrin
