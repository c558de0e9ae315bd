#include "quillon/migrations/NotePaddingJSONMigration.h"

#include "quillon/migrations/JsonNodeValues_p.h"

#include "ferrow/Trace.h"

#include <QJsonArray>

#include <stdexcept>

namespace Quillon {

namespace {

constexpr JsonNodeValues::Margins kNotePadding{30.0f, 30.0f, 30.0f, 30.0f};
constexpr QLatin1String kAttributes = JsonNodeValues::latin1("attributes");

// The note with its location moved out and its size grown by the padding.
QJsonObject padded(QJsonObject note)
{
    QJsonArray attributes = note.value(kAttributes).toArray();
    for (int i = 0; i < attributes.size(); ++i) {
        QJsonObject attribute = attributes.at(i).toObject();
        const QString name = attribute.value(QLatin1String("name")).toString();
        if (name == QLatin1String("location")) {
            const auto [x, y] = JsonNodeValues::readFloatPair(JsonNodeValues::valueBytes(attribute));
            JsonNodeValues::setValueBytes(attribute,
                                          JsonNodeValues::floatPairBytes(x - kNotePadding.left, y - kNotePadding.top));
        } else if (name == QLatin1String("size")) {
            const auto [width, height] = JsonNodeValues::readFloatPair(JsonNodeValues::valueBytes(attribute));
            JsonNodeValues::setValueBytes(
                attribute, JsonNodeValues::floatPairBytes(width + kNotePadding.right + kNotePadding.left,
                                                          height + kNotePadding.top + kNotePadding.bottom));
        } else {
            continue;
        }
        attributes.replace(i, attribute);
    }
    note.insert(kAttributes, attributes);
    return note;
}

} // namespace

NotePaddingJSONMigration::NotePaddingJSONMigration(int32_t targetVersion) : Korrin::JSONMigration(targetVersion)
{
}

NotePaddingJSONMigration::~NotePaddingJSONMigration() = default;

bool NotePaddingJSONMigration::migrate(QJsonObject&, QJsonObject& nodeData)
{
    QJsonArray nodes = nodeData.value(QLatin1String("nodes")).toArray();
    bool changed = false;
    for (int i = 0; i < nodes.size(); ++i) {
        const QJsonObject node = nodes.at(i).toObject();
        if (!JsonNodeValues::hasType(node, QLatin1String("brevia_note")))
            continue;
        try {
            nodes.replace(i, padded(node));
            changed = true;
        } catch (const std::out_of_range& error) {
            Ferrow::Trace::warning("NotePaddingJSONMigration # Failed to migrate node %s: %s",
                                   JsonNodeValues::nodeId(node).constData(), error.what());
        }
    }
    if (changed)
        nodeData.insert(QLatin1String("nodes"), nodes);
    return true;
}

} // namespace Quillon
