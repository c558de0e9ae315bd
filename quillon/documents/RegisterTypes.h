#pragma once

namespace Brisko {
class TypeRegistry;
}

namespace Quillon {

// Registers the data model's binary serialisers (the asset-file attribute) in a connection manager's type
// registry; called once, before the registries of the document types are handed to that manager.
void registerTypes(Brisko::TypeRegistry& registry);

} // namespace Quillon
