/*
 * Builds the client-state output sink so that it ignores host changes.
 */
#include "quillon/documents/VideoOutputSink2.h"

namespace Quillon {

VideoOutputSink2::VideoOutputSink2() : CanvasElement(Korrin::Element::FLAG_IGNORE_HOST_CHANGES)
{
}

VideoOutputSink2::~VideoOutputSink2() = default;

} // namespace Quillon
