/*
 * Carries a vector attribute's changes both ways between the attribute and the replica. A server
 * change is decoded, written straight into the vector's storage and announced by an event sent by
 * hand; a local edit arrives as an event from the vector itself. Both pass through eventReceived,
 * which informs the document monitor and then uses m_receiving to tell them apart, sending only
 * local changes on. Until monitor() has set the attribute, and again after attributeDeleted(), the
 * receiving operations do nothing.
 */
#include "client/ClientAttributeVectorLink.h"

#include "client/AttributeMonitorVectorContainer.h"
#include "client/ClientTransactionEnds.h"
#include "client/DocumentConnectionInternal.h"
#include "client/DocumentMonitor.h"
#include "client/Element.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "brisko/VectorElementForm.h"
#include "ferrow/Trace.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Korrin {

namespace {

// Clears the receiving mark on every way out of a receiving operation.
class ReceivingScope
{
public:
    // The end of the scope writes false, not the earlier value, so scopes on one flag must not
    // nest: the inner one would end the marking for the outer.
    explicit ReceivingScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~ReceivingScope() { m_flag = false; }
    ReceivingScope(const ReceivingScope&) = delete;
    ReceivingScope& operator=(const ReceivingScope&) = delete;

private:
    bool& m_flag;
};

// Every component of the stored element lies within 2^-23 of the received one, bounds included; a NaN
// never does.
template <typename T>
bool withinTolerance(const T& stored, const T& received)
{
    // Reads the element as a row of floats, two for a 2-float vector, so T must consist of floats
    // alone. The copy by memcpy avoids reading T through a float pointer.
    constexpr size_t kFloats = sizeof(T) / sizeof(float);
    std::array<float, kFloats> a;
    std::array<float, kFloats> b;
    std::memcpy(a.data(), &stored, sizeof(T));
    std::memcpy(b.data(), &received, sizeof(T));
    // The tolerance is absolute. Around 1.0 it spans one float step; at 1000.0 the steps are far
    // wider, so only an equal value passes.
    constexpr float kTolerance = 1.0f / 8388608.0f;
    for (size_t i = 0; i < kFloats; ++i) {
        // Written as "not inside" because comparisons with NaN are false: a test for "outside"
        // would let a NaN pass as unchanged.
        if (!(a[i] >= b[i] - kTolerance && a[i] <= b[i] + kTolerance))
            return false;
    }
    return true;
}

// Whether a received element leaves the stored one as it is: integers and colours exactly, floats by
// ==, so that a NaN always counts as a change; positions and Bezier nodes within float precision.
template <typename T>
bool sameElement(const T& stored, const T& received)
{
    if constexpr (std::is_same_v<T, Zephrin::Vector2T<float>> || std::is_same_v<T, Glenmar::BezierNode>)
        return withinTolerance(stored, received);
    else
        return stored == received;
}

// Decodes one element from the front of the bytes; anything after it is left unread.
template <typename T>
T decodeElement(const QByteArray& bytes)
{
    const Brisko::BundleCore bundle(bytes);
    Brisko::BundleReaderCore reader(bundle);
    return Brisko::readVectorElement<T>(reader);
}

} // namespace

template <typename T>
ClientAttributeVectorLink<T>::~ClientAttributeVectorLink()
{
    // The listener captures this link, so it must go before the link does. A null attribute has
    // already been destroyed, and id 0 means that no listener was added.
    if (m_attribute && m_listenerId != 0)
        m_attribute->eventListeners().removeListener(m_listenerId);
}

template <typename T>
void ClientAttributeVectorLink<T>::monitor(Ostrel::Attribute* attribute)
{
    // A vector of another element type throws std::bad_cast here, before the link has changed or a
    // listener exists. Call this once per link, as the destructor removes only the listener whose
    // id was stored last.
    m_attribute = &dynamic_cast<Vector&>(*attribute);
    m_listenerId = m_attribute->eventListeners().addListener(
        Ostrel::AttributeEvent::kContentMask, [this](const Ostrel::AttributeEvent& event) { eventReceived(event); });
}

template <typename T>
void ClientAttributeVectorLink<T>::getValues(QByteArray& bytes, unsigned int& count)
{
    // Cleared first, so a link without an attribute reports no bytes and a count of 0. Three
    // floats give 12 bytes and a count of 3.
    bytes.clear();
    count = 0;
    if (!m_attribute)
        return;
    const std::vector<T>& values = m_attribute->values();
    bytes.append(reinterpret_cast<const char*>(values.data()), int(values.size() * sizeof(T)));
    count = static_cast<unsigned int>(values.size());
}

template <typename T>
void ClientAttributeVectorLink<T>::receiveSet(const QByteArray& bytes, unsigned int count)
{
    if (!m_attribute)
        return;
    // The size check that follows multiplies in 64 bits, so a large count cannot wrap. With 16
    // bytes of floats a count of 4 passes and 5 throws; surplus bytes are accepted.
    ReceivingScope receiving(m_receiving);
    // Checked before anything is allocated: a claimed count never sizes a buffer beyond the bytes given.
    if (uint64_t(count) * sizeof(T) > uint64_t(bytes.size()))
        throw std::out_of_range("BundleReader::read # tried to read past the end");
    // Decoding fills a separate list, so a throw midway leaves the attribute's elements untouched.
    std::vector<T> values;
    values.reserve(count);
    const Brisko::BundleCore bundle(bytes);
    Brisko::BundleReaderCore reader(bundle);
    for (unsigned int i = 0; i < count; ++i)
        values.push_back(Brisko::readVectorElement<T>(reader));
    // Empty over empty raises no event. A list that is not empty raises REPLACED even when it
    // equals the stored one.
    if (values.empty() && m_attribute->isEmpty())
        return;
    m_attribute->storage() = std::move(values);
    m_attribute->sendEvent(Ostrel::AttributeEvent::REPLACED, 0);
}

template <typename T>
void ClientAttributeVectorLink<T>::receiveElementInsert(int index, const QByteArray& bytes)
{
    if (!m_attribute)
        return;
    const int size = m_attribute->size();
    // An index equal to the size is valid and appends: with 3 elements 0 to 3 pass and 4 is
    // refused.
    if (index < 0 || index > size) {
        Ferrow::Trace::warning("ClientAttributeVectorLink::receiveElementInsert # invalid index %d, vector size: %d",
                               index, size);
        return;
    }
    ReceivingScope receiving(m_receiving);
    const T element = decodeElement<T>(bytes);
    std::vector<T>& values = m_attribute->storage();
    values.insert(values.begin() + index, element);
    m_attribute->sendEvent(Ostrel::AttributeEvent::INSERTED, index);
}

template <typename T>
void ClientAttributeVectorLink<T>::receiveElementChange(int index, const QByteArray& bytes)
{
    if (!m_attribute)
        return;
    const int size = m_attribute->size();
    if (index < 0 || index >= size) {
        Ferrow::Trace::warning("ClientAttributeVectorLink::receiveElementChange # invalid index %d, vector size: %d",
                               index, size);
        return;
    }
    ReceivingScope receiving(m_receiving);
    const T element = decodeElement<T>(bytes);
    T& stored = m_attribute->storage()[size_t(index)];
    // An element that counts as the same is not written either, so the stored value keeps its own
    // bits when the two differ within the tolerance.
    if (sameElement(stored, element))
        return;
    stored = element;
    m_attribute->sendEvent(Ostrel::AttributeEvent::CHANGED, index);
}

template <typename T>
void ClientAttributeVectorLink<T>::receiveElementErase(int index)
{
    if (!m_attribute)
        return;
    const int size = m_attribute->size();
    if (index < 0 || index >= size) {
        Ferrow::Trace::warning("ClientAttributeVectorLink::receiveElementErase # invalid index %d, vector size: %d",
                               index, size);
        return;
    }
    ReceivingScope receiving(m_receiving);
    std::vector<T>& values = m_attribute->storage();
    values.erase(values.begin() + index);
    // Sent after the removal, so the index tells where the element stood: after erasing 1 of 3,
    // index 1 holds the former last element.
    m_attribute->sendEvent(Ostrel::AttributeEvent::ERASED, index);
}

template <typename T>
QByteArray ClientAttributeVectorLink<T>::encodeElement(int index) const
{
    // The buffer belongs to the monitor and is cleared for each element, so the result must be a
    // copy of its bytes. The element must still be in the vector, which is why an erase sends its
    // index alone.
    Brisko::BundleCore& buffer = m_monitor->elementBuffer();
    buffer.clear();
    Brisko::BundleWriterCore writer(buffer);
    Brisko::writeVectorElement(writer, m_attribute->values().at(size_t(index)));
    return QByteArray(buffer.constData(), int(buffer.size()));
}

template <typename T>
void ClientAttributeVectorLink<T>::eventReceived(const Ostrel::AttributeEvent& event)
{
    if (!m_attribute)
        return;
    DocumentConnectionInternal& replica = m_monitor->replica();
    Element* host = dynamic_cast<Element*>(m_attribute->host());
    if (event.type == Ostrel::AttributeEvent::REPLACED) {
        // While the element's own report as an added node is pending, that report covers the new list.
        if (host && !replica.transactionEnds().hasTransaction(host, 0))
            replica.documentMonitor().raiseNodeVectorChanged(*host, m_attribute, &event);
        // Checked after the document monitor was told: server changes are visible to it but never
        // echoed.
        if (m_receiving || !replica.isCaptureLive())
            return;
        QByteArray bytes;
        unsigned int count = 0;
        getValues(bytes, count);
        replica.localVectorChanged(*m_monitor, bytes, count);
        return;
    }
    if (host)
        replica.documentMonitor().raiseNodeVectorChanged(*host, m_attribute, &event);
    if (m_receiving || !replica.isCaptureLive())
        return;
    // Until the server's values arrived, an element change on an unknown vector introduces the whole vector.
    const bool introduceInFull = !m_monitor->valuesReceived();
    switch (event.type) {
    case Ostrel::AttributeEvent::INSERTED:
        replica.localVectorElementInserted(*m_monitor, uint64_t(event.index), encodeElement(event.index), introduceInFull);
        break;
    case Ostrel::AttributeEvent::CHANGED:
        replica.localVectorElementChanged(*m_monitor, uint64_t(event.index), encodeElement(event.index), introduceInFull);
        break;
    case Ostrel::AttributeEvent::ERASED:
        replica.localVectorElementErased(*m_monitor, uint64_t(event.index), introduceInFull);
        break;
    // Other content events have reached the document monitor above but produce no vector message.
    default:
        break;
    }
}

// The member definitions live here and the header declares these instantiations extern, so a new
// element type needs a line in both places.
template class ClientAttributeVectorLink<float>;
template class ClientAttributeVectorLink<int>;
template class ClientAttributeVectorLink<long>;
template class ClientAttributeVectorLink<Zephrin::Vector2T<float>>;
template class ClientAttributeVectorLink<Ferrow::ColorPMA>;
template class ClientAttributeVectorLink<Glenmar::BezierNode>;

} // namespace Korrin
