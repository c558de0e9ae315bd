#pragma once

#include "quillon/elements/CanvasItem.h"

#include "ostrel/AttributeT.h"
#include "ostrel/AttributeVector2T.h"
#include "zephrin/Vector2T.h"

namespace Quillon {

// A web browser widget: the page address, a title, a transparency switch and the page's scroll offset.
class Browser : public CanvasItem
{
public:
    Browser();
    ~Browser() override;

    bool copyValues(const CanvasElement& other) override;
    // "Web browser".
    QString uiTitleDefault() const override;

    Ostrel::AttributeT<QString> source{this, "source"};
    Ostrel::AttributeT<QString> title{this, "title"};
    Ostrel::AttributeT<bool> transparentMode{this, "transparent-mode", false};
    Ostrel::AttributeT<Zephrin::Vector2T<float>> mainFrameScrollOffset{this, "main-frame-scroll-offset",
                                                                     Zephrin::Vector2T<float>(0.0f, 0.0f)};
};

} // namespace Quillon
