#pragma once

#include "documents/json/JSONMigration.h"

namespace Korrin {

// A step that changes nothing and only advances the version.
class JSONEmptyMigration : public JSONMigration {
public:
    using JSONMigration::JSONMigration;
    bool migrate(QJsonObject& metadata, QJsonObject& nodeData) override;
};

} // namespace Korrin
