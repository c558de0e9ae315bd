#pragma once

#include "documents/json/JSONMigration.h"

namespace Quillon {

// Canvas version 20: a table's stored location and size no longer include its border of 15 on every
// side; the location moves by the border times the table's scale. A table whose values are too
// short to read keeps its old form, with a warning.
class TableBorderJSONMigration : public Korrin::JSONMigration
{
public:
    explicit TableBorderJSONMigration(int32_t targetVersion);
    ~TableBorderJSONMigration() override;

    bool migrate(QJsonObject& metadata, QJsonObject& nodeData) override;
};

} // namespace Quillon
