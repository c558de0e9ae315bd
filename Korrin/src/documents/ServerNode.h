#pragma once

#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDataLock.h"
#include "documents/ServerNodeAttributes.h"
#include "documents/ServerNodeCore.h"
#include "documents/SubscriberWriteIds.h"

#include "accounts/PermissionNode.h"

#include "ostrel/AttributeT.h"

#include <boost/container/map.hpp>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Ostrel {
class Node;
}

namespace Korrin {

class DocumentStorage;
class ServerAttribute;
class ServerDocument;
class ServerNodeOperator;
struct ServerAttributeTypeDefinition;

// One node of a server document's tree: named attributes, named children (in byte order of their
// names), a transient flag and the data model's operators. The node links children and attributes and
// tells its operators; the document's change path tells the subscribers and the storage. Owned through
// shared pointers; belongs to the Qt main thread, except that a store assembles a loaded tree
// (addChildNode, addChildAttribute) on its own thread before the document is given the root, and drops
// there the nodes it leaves out. The parent and the document are weak links.
// Nodes of the server index answer the permission checks as PermissionNode. Children, operators and
// metadata, which most nodes of a canvas never have, live in a part of their own made at first use.
class ServerNode : public ServerNodeCore, public PermissionNode, public std::enable_shared_from_this<ServerNode>
{
public:
    using AttributeList = ServerNodeAttributes;
    // A tree of one 48-byte block per child (the colour kept in a link's spare bit), where a standard map takes 64:
    // iterators and references stay valid across inserts and removals of other children, as callers rely on.
    using ChildMap = boost::container::map<QByteArray, std::shared_ptr<ServerNode>>;

    explicit ServerNode(ServerDocument* document);
    ServerNode(const ServerNode&) = delete;
    ServerNode& operator=(const ServerNode&) = delete;
    ~ServerNode();

    static int64_t totalNodeCount();

    uint64_t id() const { return m_id; }
    std::shared_ptr<ServerDocument> document() const { return m_document.lock(); }
    std::shared_ptr<ServerNode> parent() const { return m_parent.lock(); }
    bool isTransient() const { return m_transient; }
    const AttributeList& attributes() const { return m_attributes; }
    // Room for that many attributes, for a node built with a known number of them.
    void reserveAttributes(size_t count) { m_attributes.reserve(count); }
    const ChildMap& children() const { return m_rare ? m_rare->children : noChildren(); }

    // Gives this node and every node below it a new GUID, parents before children.
    void recreateGuidRecursive();
    bool isCanvasDocument() const { return type == "canvas_document"; }
    bool isFolder() const { return type == "server_index_folder"; }

    bool isRootNode() const;
    bool isDocumentTransientRootNode() const;
    // Whether node is above this one (a node is not its own ancestor).
    bool hasAncestor(const ServerNode* node) const;
    // Whether the node is part of its document's tree: below (or being) the root, or the transient
    // root for a transient node.
    bool isAttached() const;
    // Sets the flag on this node and every descendant whose flag differs.
    void setIsTransientNode(bool transient);
    // Not transient, and the document autosaves.
    bool recordPersistentChanges() const;
    // The document's storage when changes of this node are to be stored, else null.
    std::shared_ptr<DocumentStorage> persistentStorage() const;

    std::shared_ptr<ServerNode> childNode(const QByteArray& childName) const;
    std::shared_ptr<ServerAttribute> childAttribute(const QByteArray& attributeName) const;
    // With notify, through the document's change path on behalf of its acting connection;
    // without, the node only links the attribute or child and tells its own operators.
    void addChildAttribute(const std::shared_ptr<ServerAttribute>& attribute, bool notify);
    void removeChildAttribute(const QByteArray& attributeName, bool notify);
    void addChildNode(const std::shared_ptr<ServerNode>& child, bool notify);
    void removeChildNode(const QByteArray& childName);
    void changeParentNode(const std::shared_ptr<ServerNode>& newParent);
    int64_t childNodeCountRecursive() const;
    int64_t attributeCountRecursive() const;

    // The definition of the attribute in this node's type, when a value of typeId fits it.
    const ServerAttributeTypeDefinition* attributeTypeDefinition(const QByteArray& attributeName, uint32_t typeId) const;
    // Whether this node's type declares the attribute with a type that a value of typeId does not fit.
    bool contradictsDeclaredType(const QByteArray& attributeName, uint32_t typeId) const;

    // The server's own write of a simple attribute: changes an existing one (not while a client
    // holds its lock) or adds a new one with notification. Throws std::runtime_error when the
    // attribute of that name is not simple.
    template <typename T>
    std::shared_ptr<ServerAttributeSimple> setAttributeValue(const QByteArray& attributeName, const T& value)
    {
        Ostrel::AttributeT<T> source(nullptr, attributeName);
        source.setValue(value, Ostrel::Attribute::EXPLICIT);
        return setAttributeFromPlatform(attributeName, source);
    }

    void addOperator(const std::shared_ptr<ServerNodeOperator>& op);
    bool hasOperator(const std::shared_ptr<ServerNodeOperator>& op) const;
    const std::vector<std::shared_ptr<ServerNodeOperator>>& operators() const
    {
        return m_rare ? m_rare->operators : noOperators();
    }

    // The write ids under which the document's subscribers know the node, by subscriber slot; kept by the
    // subscribers' id maps (ServerNodeIdMap), as an attribute's. Cleared when the node joins another
    // document. Main thread only.
    uint32_t subscriberWriteId(uint32_t slot) const { return m_subscriberWriteIds.at(slot); }
    void setSubscriberWriteId(uint32_t slot, uint32_t writeId);
    // True when the node is part of this document (compared without taking a reference).
    bool belongsTo(const std::shared_ptr<ServerDocument>& doc) const
    {
        return doc && !m_document.owner_before(doc) && !doc.owner_before(m_document);
    }

    // Values other parts attach to a node; never reported anywhere.
    QVariant metadata(const QString& key) const { return m_rare ? m_rare->metadata.value(key) : QVariant(); }
    void setMetadata(const QString& key, const QVariant& value) { rare().metadata.insert(key, value); }

    // The permission view (GUID as id, children in name order, the index's folder kinds).
    QByteArray nodeId() const override { return guid; }
    QByteArray typeName() const override { return type; }
    QByteArray nodeName() const override { return name; }
    const PermissionNode* parentNode() const override;
    int childCount() const override { return int(children().size()); }
    const PermissionNode* childAt(int index) const override;
    std::optional<int> intAttribute(const QByteArray& attributeName) const override;
    std::optional<bool> boolAttribute(const QByteArray& attributeName) const override;
    std::optional<QString> stringAttribute(const QByteArray& attributeName) const override;
    void setIntAttribute(const QByteArray& attributeName, int value) override;
    void setBoolAttribute(const QByteArray& attributeName, bool value) override;
    void setStringAttribute(const QByteArray& attributeName, const QString& value) override;
    int trashFolderOwner() const override;
    bool isInTrashFolder() const override;
    bool isTemplatesFolder() const override;
    bool isHomeFolder() const override;

    // Writes the subtree to standard output, depth times ". " before each line.
    void debugDump(int depth) const;
    // A platform node of this subtree with the simple attributes' decoded values.
    std::unique_ptr<Ostrel::Node> toOstrelNode() const;

private:
    template <typename T>
    std::optional<T> simpleValue(const QByteArray& attributeName) const;
    std::shared_ptr<ServerAttributeSimple> setAttributeFromPlatform(const QByteArray& attributeName,
                                                                    const Ostrel::Attribute& source);
    // The topmost node above this one (this node when it has no parent in the tree).
    const ServerNode* topmostAncestor() const;

    // What a node of a canvas's elements seldom has.
    struct Rare
    {
        ChildMap children;
        std::vector<std::shared_ptr<ServerNodeOperator>> operators;
        QMap<QString, QVariant> metadata;
    };
    // The rare part, made here when the node has none yet.
    Rare& rare();
    static const ChildMap& noChildren();
    static const std::vector<std::shared_ptr<ServerNodeOperator>>& noOperators();

    const uint64_t m_id;
    std::weak_ptr<ServerDocument> m_document;
    std::weak_ptr<ServerNode> m_parent;
    AttributeList m_attributes;
    std::unique_ptr<Rare> m_rare;
    bool m_transient = false;
    SubscriberWriteIds m_subscriberWriteIds;
    // The link last handed to an attribute of this node, which its next attributes of the same document share.
    boost::intrusive_ptr<ServerAttributeLink> m_attributeLink;
    friend class ServerAttributeLink;
};

} // namespace Korrin
