#pragma once

#include "documents/json/JSONMigration.h"

namespace Quillon {

// Canvas version 6: annotations no longer sit in annotation containers. Each annotation below a
// container moves to the container's parent, the containers go, and every annotation drops the
// attributes that strokes no longer have. Never fails.
class AnnotationJSONMigration : public Korrin::JSONMigration
{
public:
    AnnotationJSONMigration();
    ~AnnotationJSONMigration() override;

    bool migrate(QJsonObject& metadata, QJsonObject& nodeData) override;

    // Removes "finished", "line-depth" and "line-points-minimum-distance" from the node's
    // "attributes", keeping the others in their order.
    void removeUnusedAttributes(QJsonObject& node) const;
};

} // namespace Quillon
