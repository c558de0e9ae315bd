#include "quillon/migrations/TableCellSizeMigration.h"

#include "quillon/migrations/JsonNodeValues_p.h"

#include <QHash>
#include <QJsonArray>

#include <algorithm>
#include <cstring>
#include <limits>

namespace Quillon {

namespace {

constexpr QLatin1String kAttributes = JsonNodeValues::latin1("attributes");
constexpr QLatin1String kName = JsonNodeValues::latin1("name");
// A stored grid side above this is a damaged value, not a table: it is read like an unreadable grid size,
// so that a corrupt canvas cannot make the step build lists of a billion widths while the canvas loads.
constexpr int32_t kMaxGridSide = 65536;
// A table stores one cell node per grid position, so a full grid of c x r cells backs its c + r listed
// lines; only this many lines may go unbacked (tables stored without their cells, cells lost to edits).
constexpr qint64 kUnbackedLines = 128;

// One share of count equal parts; no share when there are no parts.
float share(int count)
{
    return count > 0 ? 1.0f / static_cast<float>(count) : 0.0f;
}

// Table id to the number of cell nodes stored under it.
QHash<QString, int> storedCells(const QJsonArray& nodes)
{
    QHash<QString, int> cells;
    for (const QJsonValue& value : nodes) {
        const QJsonObject node = value.toObject();
        if (JsonNodeValues::hasType(node, QLatin1String("brevia_table_cell")))
            ++cells[node.value(QLatin1String("parentId")).toString()];
    }
    return cells;
}

} // namespace

TableCellSizeMigration::TableCellSizeMigration() : Korrin::JSONMigration(7)
{
}

TableCellSizeMigration::~TableCellSizeMigration() = default;

Zephrin::SizeT<int> TableCellSizeMigration::getGridSize(const QJsonObject& node) const
{
    return getGridSize(node, std::numeric_limits<qint64>::max() - kUnbackedLines);
}

Zephrin::SizeT<int> TableCellSizeMigration::getGridSize(const QJsonObject& node, qint64 cells) const
{
    for (const QJsonValue& value : node.value(kAttributes).toArray()) {
        const QJsonObject attribute = value.toObject();
        if (attribute.value(kName).toString() != QLatin1String("grid-size"))
            continue;
        const QByteArray bytes = JsonNodeValues::valueBytes(attribute);
        if (bytes.size() != 2 * int(sizeof(int32_t)))
            continue;
        int32_t width = 0;
        int32_t height = 0;
        std::memcpy(&width, bytes.constData(), sizeof(int32_t));
        std::memcpy(&height, bytes.constData() + sizeof(int32_t), sizeof(int32_t));
        if (width > kMaxGridSide || height > kMaxGridSide)
            continue;
        const qint64 lines = qint64(std::max(width, 0)) + std::max(height, 0);
        if (lines > cells + kUnbackedLines)
            continue;
        return {width, height};
    }
    return {1, 1};
}

QJsonObject TableCellSizeMigration::floatArray(float value, int count, const QString& name) const
{
    const QString element = QString::fromLatin1(JsonNodeValues::floatBytes(value).toBase64());
    QJsonArray values;
    for (int i = 0; i < count; ++i)
        values.append(element);
    return {{kName, name}, {QLatin1String("values"), values}};
}

bool TableCellSizeMigration::migrate(QJsonObject&, QJsonObject& nodeData)
{
    const QJsonArray nodes = nodeData.value(QLatin1String("nodes")).toArray();
    QHash<QString, int> cells = storedCells(nodes);
    QJsonArray result;
    for (const QJsonValue& value : nodes) {
        QJsonObject node = value.toObject();
        if (!JsonNodeValues::hasType(node, QLatin1String("brevia_table"))) {
            result.append(value);
            continue;
        }
        // A table's cells back it once: a second table of the same id cannot list them again.
        const Zephrin::SizeT<int> grid = getGridSize(node, cells.take(node.value(QLatin1String("id")).toString()));
        QJsonArray attributes = node.value(kAttributes).toArray();
        attributes.append(floatArray(share(grid.width), grid.width, QStringLiteral("column-widths")));
        attributes.append(floatArray(share(grid.height), grid.height, QStringLiteral("row-heights")));
        node.insert(kAttributes, attributes);
        result.append(node);
    }
    nodeData.insert(QLatin1String("nodes"), result);
    return true;
}

} // namespace Quillon
