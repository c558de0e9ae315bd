#include "documents/OnRootNodeUpdatedOperator.h"

namespace Korrin {

Ostrel::Event<>& OnRootNodeUpdatedOperator::event()
{
    if (!m_event)
        m_event = std::make_unique<Ostrel::Event<>>();
    return *m_event;
}

void OnRootNodeUpdatedOperator::rootNodeUpdated()
{
    event().raise();
}

} // namespace Korrin
