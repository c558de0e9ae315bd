#pragma once

#include "client/ClientAttributeVectorLinkBase.h"

#include "ferrow/ColorPMA.h"
#include "glenmar/BezierNode.h"
#include "ostrel/AttributeEvent.h"
#include "ostrel/AttributeVectorContainer.h"
#include "zephrin/Vector2T.h"

#include <cstdint>

namespace Korrin {

class AttributeMonitorVectorContainer;

// The link of a vector attribute of T elements (float, int, long, 2-float vectors, premultiplied colours,
// Bezier nodes). While a server change is applied it marks itself receiving, so that the vector's events
// reach the document monitor but are not sent back. Its destructor removes its listener from an attribute
// that is still there. Main thread only.
template <typename T>
class ClientAttributeVectorLink : public ClientAttributeVectorLinkBase
{
public:
    using Vector = Ostrel::AttributeVectorContainer<T>;

    explicit ClientAttributeVectorLink(AttributeMonitorVectorContainer* owner) : m_monitor(owner) {}
    ~ClientAttributeVectorLink() override;

    void attributeDeleted() override { m_attribute = nullptr; }
    void getValues(QByteArray& bytes, unsigned int& count) override;
    void monitor(Ostrel::Attribute* attribute) override;
    void receiveElementInsert(int index, const QByteArray& bytes) override;
    void receiveElementChange(int index, const QByteArray& bytes) override;
    void receiveSet(const QByteArray& bytes, unsigned int count) override;
    void receiveElementErase(int index) override;

    Vector* attribute() const { return m_attribute; }
    uint64_t listenerId() const { return m_listenerId; }
    bool isReceiving() const { return m_receiving; }

private:
    // Runs inside the vector's event sending.
    void eventReceived(const Ostrel::AttributeEvent& event);
    QByteArray encodeElement(int index) const;

    Vector* m_attribute = nullptr;
    AttributeMonitorVectorContainer* m_monitor;
    uint64_t m_listenerId = 0;
    bool m_receiving = false;
};

extern template class ClientAttributeVectorLink<float>;
extern template class ClientAttributeVectorLink<int>;
extern template class ClientAttributeVectorLink<long>;
extern template class ClientAttributeVectorLink<Zephrin::Vector2T<float>>;
extern template class ClientAttributeVectorLink<Ferrow::ColorPMA>;
extern template class ClientAttributeVectorLink<Glenmar::BezierNode>;

} // namespace Korrin
