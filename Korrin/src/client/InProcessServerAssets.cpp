/*
 * Anchors the interface's virtual destructor in one translation unit.
 */
#include "client/InProcessServerAssets.h"

namespace Korrin {

InProcessServerAssets::~InProcessServerAssets() = default;

} // namespace Korrin
