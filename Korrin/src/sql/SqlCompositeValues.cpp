/*
 * Gives each composite type id a writer and a reader from the header's templates, so that the
 * registry can turn column text into raw numbers and back.
 */
#include "sql/SqlCompositeValues.h"

#include "brisko/TypeRegistry.h"
#include "brisko/ValueTypeId.h"

namespace Korrin {

void registerSqlCompositeValues(Brisko::TypeRegistry& registry)
{
    using namespace Brisko::ValueTypeId;
    const auto both = [&registry](uint32_t id, Brisko::TypeRegistry::VariantWriter write,
                                  Brisko::TypeRegistry::VariantReader read) {
        registry.setVariantSerializer(id, std::move(write));
        registry.setVariantDeserializer(id, std::move(read));
    };
    for (const uint32_t id : {Color, ColorPMA})
        both(id, serializeX<float, 4>, deserializeX<float, 4>);
    for (const uint32_t id : {Location2f, Size2f, Vector2f})
        both(id, serializeX<float, 2>, deserializeX<float, 2>);
    for (const uint32_t id : {Size2i, Vector2i})
        both(id, serializeX<int32_t, 2>, deserializeX<int32_t, 2>);
    // Goes through a signed 64-bit integer: eight bytes of 0xFF become the text "-1", which reads
    // back to the same eight bytes.
    both(UInt64, serializeX<int64_t, 1>, deserializeX<int64_t, 1>);
    both(BezierNode, serializeX<float, 9>, deserializeX<float, 9>);
}

} // namespace Korrin
