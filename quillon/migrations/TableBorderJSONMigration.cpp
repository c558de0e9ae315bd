#include "quillon/migrations/TableBorderJSONMigration.h"

#include "quillon/migrations/JsonNodeValues_p.h"

#include "ferrow/Trace.h"

#include <QJsonArray>

#include <stdexcept>

namespace Quillon {

namespace {

constexpr JsonNodeValues::Margins s_border{15.0f, 15.0f, 15.0f, 15.0f};
constexpr QLatin1String kAttributes = JsonNodeValues::latin1("attributes");
constexpr QLatin1String kName = JsonNodeValues::latin1("name");

float tableScale(const QJsonArray& attributes)
{
    for (const QJsonValue& value : attributes) {
        const QJsonObject attribute = value.toObject();
        if (attribute.value(kName).toString() == QLatin1String("scale"))
            return JsonNodeValues::readFloat(JsonNodeValues::valueBytes(attribute));
    }
    return 1.0f;
}

// The table with its border taken out of its location and size.
QJsonObject withoutBorder(QJsonObject table)
{
    QJsonArray attributes = table.value(kAttributes).toArray();
    const float scale = tableScale(attributes);
    for (int i = 0; i < attributes.size(); ++i) {
        QJsonObject attribute = attributes.at(i).toObject();
        const QString name = attribute.value(kName).toString();
        if (name == QLatin1String("location")) {
            const auto [x, y] = JsonNodeValues::readFloatPair(JsonNodeValues::valueBytes(attribute));
            JsonNodeValues::setValueBytes(
                attribute, JsonNodeValues::floatPairBytes(x + scale * s_border.left, y + scale * s_border.top));
        } else if (name == QLatin1String("size")) {
            const auto [width, height] = JsonNodeValues::readFloatPair(JsonNodeValues::valueBytes(attribute));
            JsonNodeValues::setValueBytes(
                attribute, JsonNodeValues::floatPairBytes(width - (s_border.left + s_border.right),
                                                          height - (s_border.top + s_border.bottom)));
        } else {
            continue;
        }
        attributes.replace(i, attribute);
    }
    table.insert(kAttributes, attributes);
    return table;
}

} // namespace

TableBorderJSONMigration::TableBorderJSONMigration(int32_t targetVersion) : Korrin::JSONMigration(targetVersion)
{
}

TableBorderJSONMigration::~TableBorderJSONMigration() = default;

bool TableBorderJSONMigration::migrate(QJsonObject&, QJsonObject& nodeData)
{
    QJsonArray nodes = nodeData.value(QLatin1String("nodes")).toArray();
    bool changed = false;
    for (int i = 0; i < nodes.size(); ++i) {
        const QJsonObject node = nodes.at(i).toObject();
        if (!JsonNodeValues::hasType(node, QLatin1String("brevia_table")))
            continue;
        try {
            nodes.replace(i, withoutBorder(node));
            changed = true;
        } catch (const std::out_of_range& error) {
            Ferrow::Trace::warning("TableBorderJSONMigration # Failed to migrate node %s: %s",
                                   JsonNodeValues::nodeId(node).constData(), error.what());
        }
    }
    if (changed)
        nodeData.insert(QLatin1String("nodes"), nodes);
    return true;
}

} // namespace Quillon
