#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Korrin {

// The view of a server-index node (a canvas entry or a folder) that permission checks and changes
// need: identity, place in the tree, the four permission attributes and the index's folder kinds.
// The server index's nodes provide it; they belong to the main thread and are read without locks.
class PermissionNode {
public:
    virtual ~PermissionNode() = default;

    virtual QByteArray nodeId() const = 0;
    // "canvas_document" or "server_index_folder" for the nodes that carry permissions.
    virtual QByteArray typeName() const = 0;
    virtual QByteArray nodeName() const = 0;
    // Null for the root folder.
    virtual const PermissionNode* parentNode() const = 0;
    virtual int childCount() const = 0;
    virtual const PermissionNode* childAt(int index) const = 0;

    // The value of a simple attribute that holds one; empty otherwise.
    virtual std::optional<int> intAttribute(const QByteArray& name) const = 0;
    virtual std::optional<bool> boolAttribute(const QByteArray& name) const = 0;
    virtual std::optional<QString> stringAttribute(const QByteArray& name) const = 0;
    // Sets the attribute, creating it when missing; throws std::runtime_error when it exists but is
    // not a simple attribute.
    virtual void setIntAttribute(const QByteArray& name, int value) = 0;
    virtual void setBoolAttribute(const QByteArray& name, bool value) = 0;
    virtual void setStringAttribute(const QByteArray& name, const QString& value) = 0;

    // The server index's folder kinds: the owner's id of a trash folder (0 for other nodes), and
    // whether an ancestor is a trash folder, the node is the templates folder or a home folder.
    virtual int trashFolderOwner() const = 0;
    virtual bool isInTrashFolder() const = 0;
    virtual bool isTemplatesFolder() const = 0;
    virtual bool isHomeFolder() const = 0;

    bool isCanvasDocument() const { return typeName() == "canvas_document"; }
    bool isFolder() const { return typeName() == "server_index_folder"; }
};

} // namespace Korrin
