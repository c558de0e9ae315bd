#pragma once

#include <memory>

namespace Ostrel {
class Attribute;
}

namespace Korrin {

class DocumentConnectionInternal;

// Ties one attribute of a replica's element to its wire ids in the replica's attribute map. Main thread only.
class AttributeMonitor : public std::enable_shared_from_this<AttributeMonitor>
{
public:
    AttributeMonitor(DocumentConnectionInternal& replica, Ostrel::Attribute& attribute);
    virtual ~AttributeMonitor();

    Ostrel::Attribute& attribute() const { return m_attribute; }
    DocumentConnectionInternal& replica() const { return m_replica; }

private:
    DocumentConnectionInternal& m_replica;
    Ostrel::Attribute& m_attribute;
};

} // namespace Korrin
