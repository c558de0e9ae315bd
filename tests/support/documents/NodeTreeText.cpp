#include "support/documents/NodeTreeText.h"

#include "documents/ServerNode.h"

namespace TestSupport {

QByteArray nodeTreeText(const Korrin::ServerNode& node, const std::function<QByteArray(const Korrin::ServerNode&)>& text)
{
    QByteArray tree = text ? text(node) : node.name;
    if (node.children().empty())
        return tree;
    tree += "(";
    bool first = true;
    for (const auto& [name, child] : node.children()) {
        tree += (first ? "" : " ") + nodeTreeText(*child, text);
        first = false;
    }
    return tree + ")";
}

} // namespace TestSupport
