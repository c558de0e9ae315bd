/*
 * Delivers replica events to listeners by element class. Each raise call looks up the event stored
 * for the exact class and does nothing when nobody registered; the lookup never creates an entry,
 * only registration does. Touched attributes bypass the tables and reach one common event.
 */
#include "client/DocumentMonitor.h"

#include "client/Element.h"

#include "ferrow/ThreadAffinity.h"

namespace Korrin {

DocumentMonitor::DocumentMonitor() = default;
DocumentMonitor::~DocumentMonitor() = default;

void DocumentMonitor::raiseNodeAdded(Element& element)
{
    FERROW_ASSERT_MAIN_THREAD();
    // typeid gives the element's dynamic class. This exact match is what makes the static_cast to
    // T in the registered wrappers valid.
    if (const AddedEvent* event = find(m_added, typeid(element)))
        event->raise(&element);
}

void DocumentMonitor::raiseNodeDeleted(const std::type_index& type, const QByteArray& name, int64_t hostId)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The type must be taken while the element is whole: inside the Element destructor, typeid
    // would yield Element and miss listeners of the derived class.
    if (const DeletedEvent* event = find(m_deleted, type))
        event->raise(name, hostId);
}

void DocumentMonitor::raiseNodeReparented(Element& element, int64_t previousHostId)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (const ReparentedEvent* event = find(m_reparented, typeid(element)))
        event->raise(&element, previousHostId);
}

void DocumentMonitor::raiseNodeChanged(Element& element, Ostrel::Attribute* attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (const ChangedEvent* event = find(m_changed, typeid(element)))
        event->raise(&element, attribute);
}

void DocumentMonitor::raiseNodeVectorChanged(Element& element, Ostrel::AttributeContainerBase* attribute,
                                             const Ostrel::AttributeEvent* event)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (const VectorChangedEvent* found = find(m_vectorChanged, typeid(element)))
        found->raise(&element, attribute, event);
}

void DocumentMonitor::raiseAttributeTouched(Ostrel::Attribute* attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_attributeTouched.raise(attribute);
}

size_t DocumentMonitor::registeredClassCount() const
{
    // A class registered in two tables counts twice, and it still counts after its listeners'
    // owners are gone, since entries are not erased.
    return m_added.size() + m_deleted.size() + m_reparented.size() + m_changed.size() + m_vectorChanged.size();
}

} // namespace Korrin
