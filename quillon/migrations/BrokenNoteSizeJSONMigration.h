#pragma once

#include "documents/json/JSONMigration.h"

namespace Quillon {

// Canvas version 21: a note stored without a size gets an explicit one of 360 x 360, the size such
// notes were shown with. Never fails.
class BrokenNoteSizeJSONMigration : public Korrin::JSONMigration
{
public:
    explicit BrokenNoteSizeJSONMigration(int32_t targetVersion);
    ~BrokenNoteSizeJSONMigration() override;

    bool migrate(QJsonObject& metadata, QJsonObject& nodeData) override;
};

} // namespace Quillon
