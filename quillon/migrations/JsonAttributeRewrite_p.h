#pragma once

#include <QJsonArray>
#include <QJsonObject>

#include <functional>
#include <optional>

namespace Quillon {

// Rewrites attribute objects of every node of a node data object, whatever the node's type: rewrite
// gets a node's attribute array and one of its attribute objects and returns the replacement, or
// nothing to keep the object. Only changed nodes, and "nodes" only when one changed, are stored back.
class JsonAttributeRewrite
{
public:
    using Rewrite = std::function<std::optional<QJsonObject>(const QJsonArray& attributes, const QJsonObject& attribute)>;

    static void apply(QJsonObject& nodeData, const Rewrite& rewrite);
};

} // namespace Quillon
