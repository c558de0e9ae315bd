#include "quillon/migrations/VaryingWidthAnnotationJSONMigration.h"

#include "quillon/migrations/JsonAttributeRewrite_p.h"
#include "quillon/migrations/VectorAttributeMigration.h"

namespace Quillon {

VaryingWidthAnnotationJSONMigration::VaryingWidthAnnotationJSONMigration() : Korrin::JSONMigration(9)
{
}

VaryingWidthAnnotationJSONMigration::~VaryingWidthAnnotationJSONMigration() = default;

bool VaryingWidthAnnotationJSONMigration::migrate(QJsonObject&, QJsonObject& nodeData)
{
    JsonAttributeRewrite::apply(nodeData, [](const QJsonArray& attributes,
                                             const QJsonObject& attribute) -> std::optional<QJsonObject> {
        if (attribute.value(QLatin1String("name")).toString() != QLatin1String("points"))
            return std::nullopt;
        return migrateAnnotation(attributes, attribute);
    });
    return true;
}

} // namespace Quillon
