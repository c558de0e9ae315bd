#pragma once

#include "quillon/elements/CanvasElement.h"

namespace Quillon {

// The element of a canvas that holds its connectors, the canvas root's child "connectors".
class ConnectorContainer : public CanvasElement
{
public:
    ConnectorContainer();
    ~ConnectorContainer() override;
};

} // namespace Quillon
