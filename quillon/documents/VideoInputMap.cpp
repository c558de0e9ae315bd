/*
 * Builds an otherwise plain container element that ignores host changes.
 */
#include "quillon/documents/VideoInputMap.h"

namespace Quillon {

VideoInputMap::VideoInputMap()
{
    setFlags(Korrin::Element::FLAG_IGNORE_HOST_CHANGES);
}

VideoInputMap::~VideoInputMap() = default;

} // namespace Quillon
