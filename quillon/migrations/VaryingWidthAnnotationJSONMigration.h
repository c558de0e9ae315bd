#pragma once

#include "documents/json/JSONMigration.h"

namespace Quillon {

// Canvas version 9: every "points" attribute changes from 2D points to Bézier nodes that carry the
// stroke's half-width. A "points" value shorter than its count throws std::out_of_range, which fails
// the document's migration.
class VaryingWidthAnnotationJSONMigration : public Korrin::JSONMigration
{
public:
    VaryingWidthAnnotationJSONMigration();
    ~VaryingWidthAnnotationJSONMigration() override;

    bool migrate(QJsonObject& metadata, QJsonObject& nodeData) override;
};

} // namespace Quillon
