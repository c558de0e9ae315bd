#pragma once

#include "documents/json/JSONMigration.h"

#include "zephrin/SizeT.h"

#include <QJsonObject>
#include <QString>

namespace Quillon {

// Canvas version 7: every table gets a width share per column and a height share per row, in equal
// parts ("column-widths" and "row-heights", in the per-element vector form). Never fails.
class TableCellSizeMigration : public Korrin::JSONMigration
{
public:
    TableCellSizeMigration();
    ~TableCellSizeMigration() override;

    bool migrate(QJsonObject& metadata, QJsonObject& nodeData) override;

    // The first "grid-size" of the node whose value is exactly 8 bytes, as columns x rows; 1 x 1
    // without one.
    Zephrin::SizeT<int> getGridSize(const QJsonObject& node) const;
    // The same, passing over a grid whose columns plus rows the table's stored cells do not back
    // (beyond a small allowance): the step's work stays bounded by what the canvas stores.
    Zephrin::SizeT<int> getGridSize(const QJsonObject& node, qint64 cells) const;
    // A vector attribute object named name in the per-element form, with count copies of value
    // (none for a count of zero or less).
    QJsonObject floatArray(float value, int count, const QString& name) const;
};

} // namespace Quillon
