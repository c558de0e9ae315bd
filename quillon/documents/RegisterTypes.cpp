/*
 * Passes the registry on to AssetFile, which registers its own type.
 */
#include "quillon/documents/RegisterTypes.h"

#include "quillon/elements/AssetFile.h"

namespace Quillon {

void registerTypes(Brisko::TypeRegistry& registry)
{
    AssetFile::registerType(registry);
}

} // namespace Quillon
