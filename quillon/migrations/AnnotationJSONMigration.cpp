/*
 * Flattens annotation containers out of a canvas's JSON node list in two passes. The first records
 * the parent of each container; the second cleans the annotations, gives them their container's
 * parent and drops the containers. The passes cannot be merged, since an annotation may be listed
 * before its container.
 */
#include "quillon/migrations/AnnotationJSONMigration.h"

#include "quillon/migrations/JsonNodeValues_p.h"

#include <QJsonArray>
#include <QSet>

#include <map>

namespace Quillon {

namespace {

constexpr QLatin1String kAnnotation = JsonNodeValues::latin1("brevia_annotation");
constexpr QLatin1String kContainer = JsonNodeValues::latin1("brevia_annotation_container");
constexpr QLatin1String kParentId = JsonNodeValues::latin1("parentId");

} // namespace

AnnotationJSONMigration::AnnotationJSONMigration() : Korrin::JSONMigration(6)
{
}

AnnotationJSONMigration::~AnnotationJSONMigration() = default;

void AnnotationJSONMigration::removeUnusedAttributes(QJsonObject& node) const
{
    static const QSet<QString> unused{QStringLiteral("finished"), QStringLiteral("line-depth"),
                                      QStringLiteral("line-points-minimum-distance")};
    const QJsonArray attributes = node.value(QLatin1String("attributes")).toArray();
    QJsonArray kept;
    // Filters into a new array, which keeps the order; a node without attributes ends up with an
    // empty list.
    for (const QJsonValue& attribute : attributes) {
        if (!unused.contains(attribute.toObject().value(QLatin1String("name")).toString()))
            kept.append(attribute);
    }
    node.insert(QLatin1String("attributes"), kept);
}

bool AnnotationJSONMigration::migrate(QJsonObject&, QJsonObject& nodeData)
{
    QJsonArray nodes = nodeData.value(QLatin1String("nodes")).toArray();
    // Container id to the container's own parent; a later container of the same id wins.
    std::map<QString, QString> containers;
    for (const QJsonValue& value : qAsConst(nodes)) {
        const QJsonObject node = value.toObject();
        if (JsonNodeValues::hasType(node, kContainer))
            containers[node.value(QLatin1String("id")).toString()] = node.value(kParentId).toString();
    }
    // The index advances only when the node stays. After a removal the next node slides into the
    // same position, so advancing there would skip it.
    for (int i = 0; i < nodes.size();) {
        QJsonObject node = nodes.at(i).toObject();
        if (JsonNodeValues::hasType(node, kAnnotation)) {
            removeUnusedAttributes(node);
            // If container "c" has parent "p", an annotation with parentId "c" gets "p". An
            // annotation whose parent is no container keeps its parentId but still loses the
            // unused attributes.
            const auto container = containers.find(node.value(kParentId).toString());
            if (container != containers.end())
                node.insert(kParentId, container->second);
            // The node is a copy, so the edits reach the list only through this replacement.
            nodes.replace(i, node);
            ++i;
        } else if (JsonNodeValues::hasType(node, kContainer)) {
            nodes.removeAt(i);
        } else {
            ++i;
        }
    }
    nodeData.insert(QLatin1String("nodes"), nodes);
    return true;
}

} // namespace Quillon
