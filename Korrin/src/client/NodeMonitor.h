#pragma once

#include <QByteArray>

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
    DocumentConnectionInternal& replica() const { return m_replica; }

private:
    DocumentConnectionInternal& m_replica;
    Element* m_element = nullptr;
    QByteArray m_guid;
    QByteArray m_name;
};

} // namespace Korrin
