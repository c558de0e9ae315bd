/*
 * Gives the interface's virtual destructor its single out-of-line definition.
 */
#include "video/VideoStreamCreator.h"

namespace Korrin {

VideoStreamCreator::~VideoStreamCreator() = default;

} // namespace Korrin
