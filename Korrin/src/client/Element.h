#pragma once

#include "ostrel/Node.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

namespace Korrin {

class AssetNode;
class DocumentConnection;

// A node of a client document: an Ostrel node with a globally unique id and a flags word. Main thread only.
class Element : public Ostrel::Node
{
public:
    // The node monitor does not follow host changes of this element.
    static constexpr int32_t FLAG_IGNORE_HOST_CHANGES = 1;
    // The attribute monitors do not watch local changes of this element's attributes.
    static constexpr int32_t FLAG_IGNORE_ATTRIBUTE_CHANGES = 2;

    Element();
    ~Element() override;

    // Names the element after its guid, making a fresh one when it has none.
    void initName();
    const QByteArray& guid() const { return m_guid; }
    void setGuid(const QByteArray& guid) { m_guid = guid; }
    int32_t flags() const { return m_flags; }

    // Called when a node monitor starts watching the element inside a document replica.
    virtual void initialize(DocumentConnection& connection);
    // This element as an asset node; null for every other element class.
    virtual AssetNode* asAssetNode() { return nullptr; }
    // The document connection of the tree this element is in; empty outside a replica.
    std::shared_ptr<DocumentConnection> documentConnection() const;

protected:
    void setFlags(int32_t flags) { m_flags = flags; }

private:
    QByteArray m_guid;
    int32_t m_flags = 0;
};

} // namespace Korrin
