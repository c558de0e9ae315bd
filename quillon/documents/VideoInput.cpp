/*
 * Builds a video input that ignores changes of its host.
 */
#include "quillon/documents/VideoInput.h"

namespace Quillon {

VideoInput::VideoInput()
{
    setFlags(Korrin::Element::FLAG_IGNORE_HOST_CHANGES);
}

VideoInput::~VideoInput() = default;

} // namespace Quillon
