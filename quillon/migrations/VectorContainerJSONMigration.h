#pragma once

#include "documents/json/JSONMigration.h"

namespace Quillon {

// Canvas version 8: every vector attribute of every node changes from one Base64 text per element to
// one text of all elements with their count. Never fails.
class VectorContainerJSONMigration : public Korrin::JSONMigration
{
public:
    VectorContainerJSONMigration();
    ~VectorContainerJSONMigration() override;

    bool migrate(QJsonObject& metadata, QJsonObject& nodeData) override;
};

} // namespace Quillon
