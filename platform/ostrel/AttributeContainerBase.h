#pragma once

#include "ostrel/Attribute.h"
#include "ostrel/AttributeEventListenerList.h"

namespace Ostrel {

// The base of the container attributes: an attribute whose changes are also reported per element through
// its own event listener list (AttributeEvent). Belongs to the thread that owns its host; no locks.
class AttributeContainerBase : public Attribute
{
public:
    AttributeContainerBase(Node* host, QByteArray name) : Attribute(host, std::move(name)) {}

    AttributeEventListenerList& eventListeners() { return m_eventListeners; }
    const AttributeEventListenerList& eventListeners() const { return m_eventListeners; }
    // Sends the event to the listeners whose mask holds its type.
    void sendEvent(AttributeEvent::Type type, int index) { m_eventListeners.send(type, index); }

private:
    AttributeEventListenerList m_eventListeners;
};

} // namespace Ostrel
