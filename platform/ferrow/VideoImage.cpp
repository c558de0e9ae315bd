#include "ferrow/VideoImage.h"

namespace Ferrow {

VideoImage::~VideoImage() = default;

} // namespace Ferrow
