/*
 * Ties a vector attribute to a link object made for its element type, which reads and writes the
 * elements. monitor creates the link and registers this monitor in the replica's map; the server's
 * sets, inserts, changes and erases then pass through here to the link. Without a link, as for an
 * unsupported element type, those calls leave the attribute alone.
 */
#include "client/AttributeMonitorVectorContainer.h"

#include "client/ClientAttributeVectorLink.h"
#include "client/DocumentConnectionInternal.h"

#include "brisko/VectorElementForm.h"
#include "ferrow/ThreadAffinity.h"
#include "ostrel/Attribute.h"
#include "ostrel/Node.h"


#include <typeinfo>

namespace Korrin {

namespace {

// Calls f with a null pointer of the linked element type that matches the attribute's exact class; false
// when no linked type matches.
template <typename F>
bool withElementTypeOf(const Ostrel::Attribute& attribute, F&& f)
{
    // typeid of a reference gives the run-time class, so a class derived from one of the
    // containers does not match.
    const std::type_info& type = typeid(attribute);
    auto tryType = [&](auto* element) {
        using T = std::remove_pointer_t<decltype(element)>;
        if (type != typeid(Ostrel::AttributeVectorContainer<T>))
            return false;
        // The pointer carries only the type; it is null and must not be dereferenced.
        f(element);
        return true;
    };
    // The first match ends the chain, so f runs at most once. int and long are distinct types and
    // need an entry each, even where they have the same size. Both the support test and the link
    // creation go through this list, so an element type added here reaches both.
    return tryType(static_cast<Zephrin::Vector2T<float>*>(nullptr)) || tryType(static_cast<int*>(nullptr))
        || tryType(static_cast<long*>(nullptr)) || tryType(static_cast<float*>(nullptr))
        || tryType(static_cast<Glenmar::BezierNode*>(nullptr)) || tryType(static_cast<Ferrow::ColorPMA*>(nullptr));
}

} // namespace

AttributeMonitorVectorContainer::AttributeMonitorVectorContainer(DocumentConnectionInternal& replica)
    : AttributeMonitor(replica)
{
}

AttributeMonitorVectorContainer::~AttributeMonitorVectorContainer()
{
    if (m_attribute && m_listenerId >= 0)
        m_attribute->removeListener(m_listenerId);
    // The link removes its own listener while the attribute lives.
    m_link.reset();
}

bool AttributeMonitorVectorContainer::isSupportedVectorContainer(Ostrel::Attribute* attribute)
{
    // Null throws, just as typeid of a dereferenced null pointer would.
    if (!attribute)
        throw std::bad_typeid();
    return withElementTypeOf(*attribute, [](auto*) {});
}

std::shared_ptr<ClientAttributeVectorLinkBase>
AttributeMonitorVectorContainer::createLinkObject(Ostrel::Attribute& attribute, unsigned int& typeId)
{
    FERROW_ASSERT_MAIN_THREAD();
    std::shared_ptr<ClientAttributeVectorLinkBase> link;
    // Stays 0, with a null link, when no element type matches.
    typeId = 0;
    withElementTypeOf(attribute, [&](auto* element) {
        using T = std::remove_pointer_t<decltype(element)>;
        link = std::make_shared<ClientAttributeVectorLink<T>>(this);
        typeId = Brisko::vectorTypeIdOf<T>;
    });
    return link;
}

void AttributeMonitorVectorContainer::monitor(Ostrel::Attribute& attribute, bool introduce)
{
    m_attribute = &attribute;
    const Ostrel::Node* host = attribute.host();
    m_hostId = host ? host->id() : 0;
    unsigned int typeId = 0;
    m_link = createLinkObject(attribute, typeId);
    m_typeId = typeId;
    if (m_link)
        m_link->monitor(&attribute);
    m_listenerId = attribute.addListener([this](Ostrel::Attribute*, int) { attributeDeleted(); },
                                         Ostrel::Attribute::ROLE_DELETE);
    // shared_from_this needs a shared pointer that already owns the monitor, so monitor cannot be
    // called from a constructor.
    m_replica.objectMap().attributes.addItemByLocalId(&attribute, shared_from_this());
    // While capture is not live nothing is sent here; distribute sends without asking.
    if (introduce && m_replica.isCaptureLive())
        m_replica.localVectorIntroduce(shared_from_this());
}

void AttributeMonitorVectorContainer::distribute()
{
    FERROW_ASSERT_MAIN_THREAD();
    m_replica.localVectorIntroduce(shared_from_this());
}

void AttributeMonitorVectorContainer::attributeDeleted()
{
    FERROW_ASSERT_MAIN_THREAD();
    // The map's hold may be the last one: deleteLater keeps this monitor until a later task, never releasing it
    // inside the attribute's deletion.
    if (m_link)
        m_link->attributeDeleted();
    deleteLater();
    // Erased by address before the pointer is cleared; the null pointer then keeps the destructor
    // from calling removeListener on a deleted attribute.
    if (m_attribute)
        m_replica.objectMap().attributes.eraseByLocalId(m_attribute);
    m_attribute = nullptr;
    m_listenerId = -1;
}

void AttributeMonitorVectorContainer::setValues(const QByteArray& bytes, unsigned int count)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_link)
        m_link->receiveSet(bytes, count);
    // Set even without a link: it records that values came, not that they were written.
    m_valuesReceived = true;
}

void AttributeMonitorVectorContainer::getValues(QByteArray& bytes, unsigned int& count)
{
    // Without a link both outputs keep what the caller put in them.
    if (m_link)
        m_link->getValues(bytes, count);
}

void AttributeMonitorVectorContainer::elementInsert(int index, const QByteArray& bytes)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_link)
        m_link->receiveElementInsert(index, bytes);
}

void AttributeMonitorVectorContainer::elementChange(int index, const QByteArray& bytes)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_link)
        m_link->receiveElementChange(index, bytes);
}

void AttributeMonitorVectorContainer::elementErase(int index)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_link)
        m_link->receiveElementErase(index);
}

std::shared_ptr<AttributeMonitorVectorContainer> AttributeMonitorVectorContainer::shared_from_this()
{
    // The base holds the ownership state, so the cast only changes the pointer's type and shares
    // the same count.
    return std::static_pointer_cast<AttributeMonitorVectorContainer>(AttributeMonitor::shared_from_this());
}

} // namespace Korrin
