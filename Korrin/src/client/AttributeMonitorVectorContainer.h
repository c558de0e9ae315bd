#pragma once

#include "client/AttributeMonitor.h"

#include "brisko/BundleCore.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <memory>

namespace Ostrel {
class Attribute;
}

namespace Korrin {

class ClientAttributeVectorLinkBase;

// The monitor of a vector attribute. It knows no element type: everything typed goes through its link,
// chosen by the attribute's class when monitoring starts (six element types have one; any other vector
// gets no link, and every forwarding operation then does nothing). Local changes reach the replica through
// the link's event listener; the monitor itself only listens for the attribute's deletion.
// Owned by the replica's attribute map. Main thread only.
class AttributeMonitorVectorContainer : public AttributeMonitor
{
public:
    explicit AttributeMonitorVectorContainer(DocumentConnectionInternal& replica);
    ~AttributeMonitorVectorContainer() override;

    AttributeMonitorVectorContainer* asVectorContainerMonitor() override { return this; }
    // Introduces the vector with all its elements.
    void distribute() override;
    // Starts watching the attribute; with introduce, and while the replica sends local changes, the vector
    // goes to the server now. Throws std::invalid_argument "addItemByLocalId" when another monitor holds it.
    virtual void monitor(Ostrel::Attribute& attribute, bool introduce);

    // True for the vector containers of the six linked element types; std::bad_typeid for null.
    static bool isSupportedVectorContainer(Ostrel::Attribute* attribute);
    // The link for the attribute's class, owned by this monitor, and its element type id; null and 0 for
    // any other class.
    std::shared_ptr<ClientAttributeVectorLinkBase> createLinkObject(Ostrel::Attribute& attribute, unsigned int& typeId);

    void attributeDeleted();
    // The server's whole vector; from then on the server is taken to know the values.
    void setValues(const QByteArray& bytes, unsigned int count);
    void getValues(QByteArray& bytes, unsigned int& count);
    void elementInsert(int index, const QByteArray& bytes);
    void elementChange(int index, const QByteArray& bytes);
    void elementErase(int index);

    std::shared_ptr<AttributeMonitorVectorContainer> shared_from_this();
    bool valuesReceived() const { return m_valuesReceived; }
    const std::shared_ptr<ClientAttributeVectorLinkBase>& link() const { return m_link; }
    // Scratch space where the link encodes single elements.
    Brisko::BundleCore& elementBuffer() { return m_elementBuffer; }

private:
    std::atomic<bool> m_valuesReceived{false};
    std::shared_ptr<ClientAttributeVectorLinkBase> m_link;
    Brisko::BundleCore m_elementBuffer;
    int64_t m_listenerId = -1;
};

} // namespace Korrin
