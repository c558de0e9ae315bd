#pragma once

#include "quillon/elements/CanvasElement.h"

#include "ostrel/AttributeT.h"

namespace Quillon {

// One video output of a client in its client-state document: what it shows, under which output name
// and position, and whether it is suspended.
class VideoOutputSink2 : public CanvasElement
{
public:
    VideoOutputSink2();
    ~VideoOutputSink2() override;

    Ostrel::AttributeT<QString> source{this, "source"};
    Ostrel::AttributeT<QString> outputName{this, "output-name"};
    Ostrel::AttributeT<int> index{this, "index", 0};
    Ostrel::AttributeT<bool> suspended{this, "suspended", false};
};

} // namespace Quillon
