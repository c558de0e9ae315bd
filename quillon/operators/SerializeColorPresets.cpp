/*
 * Pushes the colours one by one through a single reusable attribute and the serializer the
 * registry creates for it, and returns the bytes collected in the bundle.
 */
#include "quillon/operators/SerializeColorPresets.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "ostrel/AttributeColorPMA.h"
#include "ostrel/AttributeT.h"

#include <stdexcept>

namespace Quillon {

QByteArray serializeColorPresets(const Brisko::TypeRegistry& registry, const QList<Ferrow::ColorPMA>& colors)
{
    Ostrel::AttributeT<Ferrow::ColorPMA> value(nullptr, QByteArray());
    const Brisko::TypeRegistry::Serializer serializer = registry.createSerializer(&value);
    if (!serializer)
        throw std::logic_error("serializeColorPresets # the type registry has no premultiplied colour");
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    for (const Ferrow::ColorPMA& color : colors) {
        // The serializer was created for the address of value, so write() takes no colour and each
        // one must be set first.
        value.setValue(color, Ostrel::Attribute::EXPLICIT);
        serializer.write(writer);
    }
    return bundle.bytes();
}

} // namespace Quillon
