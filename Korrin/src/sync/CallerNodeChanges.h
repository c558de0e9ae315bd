#pragma once

#include "sync/ServerChangePermissions.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Korrin {

class ServerDocument;
class ServerNode;

// A node added to a canvas's tree, one taken out of it with its subtree, or one moved under another parent,
// on behalf of a caller that holds no connection to the canvas. Each is checked as a client's commit checks
// the same node introduction, deletion or host change (a parent in the tree, a free name, values that decode
// as the types the node type declares, no move below the node itself, the caller's right to make each part)
// before anything is applied, so a refused one changes nothing; then it is applied once, and every
// subscriber and the store hear of it. Only canvas documents. Qt main thread only.
class CallerNodeChanges
{
public:
    struct Refusal
    {
        enum Kind { NotCanvas, NoNode, Deleted, NameTaken, InvalidValue, PermissionDenied, Circular };
        Kind kind;
        // The text a client's commit is refused with for the same condition.
        QString text;
    };
    // One simple attribute of a new node: its name, value type and value bytes.
    struct Value
    {
        QByteArray name;
        uint32_t typeId = 0;
        QByteArray bytes;
    };

    CallerNodeChanges(std::shared_ptr<ServerDocument> document, ServerChangePermissions::Subject caller);

    // A caller who may edit the document, as the server checks a client's commit of it.
    static ServerChangePermissions::Subject editingCaller(const ServerDocument& document);

    // A node of that type named by its guid, with the values in their order, as the last child of parent.
    std::optional<Refusal> addNode(const std::shared_ptr<ServerNode>& parent, const QByteArray& type,
                                   const QByteArray& guid, const std::vector<Value>& values);
    // The node and its subtree, as a client's deletion of it by its guid.
    std::optional<Refusal> removeNode(const std::shared_ptr<ServerNode>& node);
    // The node, with its subtree, as the last child of newParent, as a client's host change of it; a node
    // already under newParent stays where it is.
    std::optional<Refusal> moveNode(const std::shared_ptr<ServerNode>& node, const std::shared_ptr<ServerNode>& newParent);
    // The refusal moveNode would give, having changed nothing.
    std::optional<Refusal> checkMove(const std::shared_ptr<ServerNode>& node,
                                     const std::shared_ptr<ServerNode>& newParent) const;

private:
    std::optional<Refusal> checkDocument() const;
    bool inTree(const ServerNode& node) const;

    std::shared_ptr<ServerDocument> m_document;
    ServerChangePermissions::Subject m_caller;
};

} // namespace Korrin
