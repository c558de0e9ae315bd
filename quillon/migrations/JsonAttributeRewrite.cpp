#include "quillon/migrations/JsonAttributeRewrite_p.h"

namespace Quillon {

void JsonAttributeRewrite::apply(QJsonObject& nodeData, const Rewrite& rewrite)
{
    const QLatin1String attributesKey("attributes");
    QJsonArray nodes = nodeData.value(QLatin1String("nodes")).toArray();
    bool nodesChanged = false;
    for (int n = 0; n < nodes.size(); ++n) {
        QJsonObject node = nodes.at(n).toObject();
        QJsonArray attributes = node.value(attributesKey).toArray();
        bool nodeChanged = false;
        for (int a = 0; a < attributes.size(); ++a) {
            if (std::optional<QJsonObject> replaced = rewrite(attributes, attributes.at(a).toObject())) {
                attributes.replace(a, *replaced);
                nodeChanged = true;
            }
        }
        if (!nodeChanged)
            continue;
        node.insert(attributesKey, attributes);
        nodes.replace(n, node);
        nodesChanged = true;
    }
    if (nodesChanged)
        nodeData.insert(QLatin1String("nodes"), nodes);
}

} // namespace Quillon
