/*
 * Both the accessor and the notification create the missing event, so a notification that comes
 * before any subscriber still has one to raise.
 */
#include "documents/OnRootNodeUpdatedOperator.h"

#include "ferrow/ThreadAffinity.h"

namespace Korrin {

Ostrel::Event<>& OnRootNodeUpdatedOperator::event()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_event)
        m_event = std::make_unique<Ostrel::Event<>>();
    return *m_event;
}

void OnRootNodeUpdatedOperator::rootNodeUpdated()
{
    FERROW_ASSERT_MAIN_THREAD();
    event().raise();
}

} // namespace Korrin
