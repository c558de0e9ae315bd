/*
 * Defines the constructor and destructor out of line, both defaulted.
 */
#include "client/AssetContainer.h"

namespace Korrin {

AssetContainer::AssetContainer() = default;

AssetContainer::~AssetContainer() = default;

} // namespace Korrin
