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

    Ostrel::AttributeT<QString> source{this, QByteArrayLiteral("source")};
    Ostrel::AttributeT<QString> title{this, QByteArrayLiteral("title")};
    Ostrel::AttributeT<bool> transparentMode{this, QByteArrayLiteral("transparent-mode"), false};
    Ostrel::AttributeT<Zephrin::Vector2T<float>> mainFrameScrollOffset{
        this, QByteArrayLiteral("main-frame-scroll-offset"), Zephrin::Vector2T<float>(0.0f, 0.0f)};
};

} // namespace Quillon
