/*
 * Shifts the stored location of anchor nodes by half their scaled size, working on the JSON of a
 * canvas. The migration picks the anchors out of the node list and hands each to a helper that
 * returns a changed copy or nothing. Qt's JSON objects and arrays are values, so each changed copy
 * has to be put back into its holder: attribute, attribute list, node, node list.
 */
#include "quillon/migrations/AnchorOriginJSONMigration.h"

#include "quillon/migrations/JsonNodeValues_p.h"

#include "ferrow/Trace.h"

#include <QJsonArray>

#include <optional>
#include <tuple>
#include <stdexcept>

namespace Quillon {

namespace {

constexpr QLatin1String kAttributes = JsonNodeValues::latin1("attributes");
constexpr QLatin1String kName = JsonNodeValues::latin1("name");

// The anchor with its location moved from the centre to the corner; none without a location. Stored
// anchors lacking a scale or a size were read with a scale of 1 and a size of -1 x -1.
std::optional<QJsonObject> cornerOrigin(QJsonObject anchor)
{
    QJsonArray attributes = anchor.value(kAttributes).toArray();
    float scale = 1.0f;
    float width = -1.0f;
    float height = -1.0f;
    // Scale and size are gathered in a pass of their own because they may stand after the location
    // in the list.
    for (const QJsonValue& value : qAsConst(attributes)) {
        const QJsonObject attribute = value.toObject();
        const QString name = attribute.value(kName).toString();
        if (name == QLatin1String("scale"))
            scale = JsonNodeValues::readFloat(JsonNodeValues::valueBytes(attribute));
        else if (name == QLatin1String("size"))
            std::tie(width, height) = JsonNodeValues::readFloatPair(JsonNodeValues::valueBytes(attribute));
    }
    for (int i = 0; i < attributes.size(); ++i) {
        QJsonObject attribute = attributes.at(i).toObject();
        if (attribute.value(kName).toString() != QLatin1String("location"))
            continue;
        const auto [x, y] = JsonNodeValues::readFloatPair(JsonNodeValues::valueBytes(attribute));
        // With location (500, 300), scale 2 and size 100 x 60 the corner is (400, 240). With
        // neither scale nor size stored, the defaults move the location by +0.5 on both axes.
        JsonNodeValues::setValueBytes(
            attribute, JsonNodeValues::floatPairBytes(x - (scale * width) * 0.5f, y - (scale * height) * 0.5f));
        attributes.replace(i, attribute);
        anchor.insert(kAttributes, attributes);
        return anchor;
    }
    return std::nullopt;
}

} // namespace

AnchorOriginJSONMigration::AnchorOriginJSONMigration(int32_t targetVersion) : Korrin::JSONMigration(targetVersion)
{
}

AnchorOriginJSONMigration::~AnchorOriginJSONMigration() = default;

bool AnchorOriginJSONMigration::migrate(QJsonObject&, QJsonObject& nodeData)
{
    QJsonArray nodes = nodeData.value(QLatin1String("nodes")).toArray();
    bool changed = false;
    for (int i = 0; i < nodes.size(); ++i) {
        const QJsonObject node = nodes.at(i).toObject();
        if (!JsonNodeValues::hasType(node, QLatin1String("brevia_anchor")))
            continue;
        // Caught per node: an unreadable anchor stays as it was, and the loop goes on to the next.
        try {
            // Nothing marks an anchor as moved, so a second run over the same data would shift it
            // again.
            if (const std::optional<QJsonObject> moved = cornerOrigin(node)) {
                nodes.replace(i, *moved);
                changed = true;
            }
        } catch (const std::out_of_range& error) {
            Ferrow::Trace::warning("AnchorOriginJSONMigration # Failed to migrate node %s: %s",
                                   JsonNodeValues::nodeId(node).constData(), error.what());
        }
    }
    if (changed)
        nodeData.insert(QLatin1String("nodes"), nodes);
    return true;
}

} // namespace Quillon
