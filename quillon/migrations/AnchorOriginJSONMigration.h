#pragma once

#include "documents/json/JSONMigration.h"

namespace Quillon {

// Canvas version 18: an anchor's location names its top-left corner instead of its centre. An
// anchor whose values are too short to read keeps its old location, with a warning.
class AnchorOriginJSONMigration : public Korrin::JSONMigration
{
public:
    explicit AnchorOriginJSONMigration(int32_t targetVersion);
    ~AnchorOriginJSONMigration() override;

    bool migrate(QJsonObject& metadata, QJsonObject& nodeData) override;
};

} // namespace Quillon
