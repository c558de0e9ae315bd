#pragma once

#include "quillon/elements/CanvasItem.h"

#include "ostrel/AttributeT.h"

namespace Quillon {

// The canvas widget that marks the area of the canvas shown on a video output; 900 x 600 when new.
class VideoOutputAnchor : public CanvasItem
{
public:
    VideoOutputAnchor();
    ~VideoOutputAnchor() override;

    // "Video output".
    QString uiTitleDefault() const override;

    Ostrel::AttributeT<QString> title{this, "title"};
};

} // namespace Quillon
