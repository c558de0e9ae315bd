#pragma once

#include "quillon/elements/CanvasElement.h"

#include "ferrow/ColorPMA.h"
#include "ostrel/AttributeColorPMA.h"
#include "ostrel/AttributeLocation2f.h"
#include "ostrel/AttributeT.h"

namespace Quillon {

// A pointer interaction of a client on the canvas: where it is, its kind and the colours it is drawn in.
class Interaction : public CanvasElement
{
public:
    Interaction();
    ~Interaction() override;

    Ostrel::AttributeLocation2f location{this, "location", {0.0f, 0.0f}};
    Ostrel::AttributeT<int> interactionType{this, "interaction-type", 0};
    Ostrel::AttributeT<Ferrow::ColorPMA> interactionColor{this, "interaction-color",
                                                          Ferrow::ColorPMA(1.0f, 1.0f, 1.0f, 1.0f)};
    Ostrel::AttributeT<Ferrow::ColorPMA> interactionTextColor{this, "interaction-text-color",
                                                              Ferrow::ColorPMA(0.0f, 0.0f, 0.0f, 1.0f)};
};

} // namespace Quillon
