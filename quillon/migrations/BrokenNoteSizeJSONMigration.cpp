#include "quillon/migrations/BrokenNoteSizeJSONMigration.h"

#include "quillon/migrations/JsonNodeValues_p.h"

#include <QJsonArray>

namespace Quillon {

namespace {

constexpr float kNoteSide = 360.0f;
constexpr QLatin1String kAttributes = JsonNodeValues::latin1("attributes");
constexpr QLatin1String kName = JsonNodeValues::latin1("name");
constexpr QLatin1String kSize = JsonNodeValues::latin1("size");

bool hasSize(const QJsonArray& attributes)
{
    for (const QJsonValue& attribute : attributes) {
        if (attribute.toObject().value(kName).toString() == kSize)
            return true;
    }
    return false;
}

} // namespace

BrokenNoteSizeJSONMigration::BrokenNoteSizeJSONMigration(int32_t targetVersion) : Korrin::JSONMigration(targetVersion)
{
}

BrokenNoteSizeJSONMigration::~BrokenNoteSizeJSONMigration() = default;

bool BrokenNoteSizeJSONMigration::migrate(QJsonObject&, QJsonObject& nodeData)
{
    QJsonArray nodes = nodeData.value(QLatin1String("nodes")).toArray();
    bool changed = false;
    for (int i = 0; i < nodes.size(); ++i) {
        QJsonObject node = nodes.at(i).toObject();
        if (!JsonNodeValues::hasType(node, QLatin1String("brevia_note")))
            continue;
        QJsonArray attributes = node.value(kAttributes).toArray();
        if (hasSize(attributes))
            continue;
        QJsonObject size{{kName, kSize}};
        JsonNodeValues::setValueBytes(size, JsonNodeValues::floatPairBytes(kNoteSide, kNoteSide));
        attributes.append(size);
        node.insert(kAttributes, attributes);
        nodes.replace(i, node);
        changed = true;
    }
    if (changed)
        nodeData.insert(QLatin1String("nodes"), nodes);
    return true;
}

} // namespace Quillon
