#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>

namespace Korrin {

class DocumentConnectionInternal;
class Element;

// Ties one element of a replica to its guid and name in the replica's node map. Main thread only.
class NodeMonitor : public std::enable_shared_from_this<NodeMonitor>
{
public:
    NodeMonitor(DocumentConnectionInternal& replica, QByteArray guid, QByteArray name);
    ~NodeMonitor();

    Element* element() const { return m_element; }
    void setElement(Element* element) { m_element = element; }
    const QByteArray& guid() const { return m_guid; }
    const QByteArray& name() const { return m_name; }
    // The local id of the element watched last; 0 before the first.
    int64_t localId() const { return m_localId; }
    DocumentConnectionInternal& replica() const { return m_replica; }
    // Set while the element is changed on the server's behalf, so that nothing is sent back.
    bool isApplyingRemoteChange() const { return m_applyingRemoteChange; }
    void setApplyingRemoteChange(bool on) { m_applyingRemoteChange = on; }
    // Starts watching the element, which takes the monitor's guid.
    void monitor(Element* element);
    // Deletes the watched element on the server's behalf (reason 0 deleted, 1 hidden).
    void deleteNode(uint32_t reason);

private:
    void elementDeleted();

    DocumentConnectionInternal& m_replica;
    Element* m_element = nullptr;
    bool m_applyingRemoteChange = false;
    int64_t m_localId = 0;
    int64_t m_deleteListener = -1;
    QByteArray m_guid;
    QByteArray m_name;
};

} // namespace Korrin
