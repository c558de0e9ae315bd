/*
 * Applies migrateArray to the vector attributes of a node's JSON.
 */
#include "quillon/migrations/VectorContainerJSONMigration.h"

#include "quillon/migrations/JsonAttributeRewrite_p.h"
#include "quillon/migrations/VectorAttributeMigration.h"

namespace Quillon {

VectorContainerJSONMigration::VectorContainerJSONMigration() : Korrin::JSONMigration(8)
{
}

VectorContainerJSONMigration::~VectorContainerJSONMigration() = default;

bool VectorContainerJSONMigration::migrate(QJsonObject&, QJsonObject& nodeData)
{
    JsonAttributeRewrite::apply(nodeData, [](const QJsonArray&, const QJsonObject& attribute) -> std::optional<QJsonObject> {
        // Text that is already packed is not an array and gets no replacement; migrateArray would
        // read it as an empty array and overwrite its data.
        if (!attribute.value(QLatin1String("values")).isArray())
            return std::nullopt;
        return migrateArray(attribute);
    });
    return true;
}

} // namespace Quillon
