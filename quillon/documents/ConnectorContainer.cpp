/*
 * Builds a plain canvas element that sets no element flags.
 */
#include "quillon/documents/ConnectorContainer.h"

namespace Quillon {

ConnectorContainer::ConnectorContainer() : CanvasElement(0)
{
}

ConnectorContainer::~ConnectorContainer() = default;

} // namespace Quillon
