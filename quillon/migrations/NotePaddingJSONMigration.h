#pragma once

#include "documents/json/JSONMigration.h"

namespace Quillon {

// Canvas version 16: a note's stored location and size come to include its padding of 30 on every
// side. A note whose location or size is too short to read keeps its old form, with a warning.
class NotePaddingJSONMigration : public Korrin::JSONMigration
{
public:
    explicit NotePaddingJSONMigration(int32_t targetVersion);
    ~NotePaddingJSONMigration() override;

    bool migrate(QJsonObject& metadata, QJsonObject& nodeData) override;
};

} // namespace Quillon
