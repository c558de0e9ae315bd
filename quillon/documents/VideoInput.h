#pragma once

#include "client/Element.h"

#include "ostrel/AttributeSizeT.h"
#include "ostrel/AttributeT.h"
#include "zephrin/SizeT.h"

namespace Quillon {

// One video input (capture source) of a client, in its client-state document.
class VideoInput : public Korrin::Element
{
public:
    VideoInput();
    ~VideoInput() override;

    Ostrel::AttributeT<QString> source{this, "source"};
    Ostrel::AttributeT<QString> inputName{this, "name"};
    Ostrel::AttributeT<Zephrin::SizeT<int>> resolution{this, "resolution", {0, 0}, "width", "height"};
};

} // namespace Quillon
