#include "client/NodeMonitor.h"

namespace Korrin {

NodeMonitor::NodeMonitor(DocumentConnectionInternal& replica, QByteArray guid, QByteArray name)
    : m_replica(replica)
    , m_guid(std::move(guid))
    , m_name(std::move(name))
{
}

NodeMonitor::~NodeMonitor() = default;

} // namespace Korrin
