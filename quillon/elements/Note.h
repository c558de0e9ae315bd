#pragma once

#include "quillon/elements/CanvasItem.h"

#include "ferrow/ColorPMA.h"
#include "ostrel/AttributeColorPMA.h"
#include "ostrel/AttributeT.h"

namespace Quillon {

// The note widget: a text on a coloured background, 300 x 300 by default. While "auto-text-color" is on,
// each change of the background sets "text-color" to black or white, whichever reads better on it. The
// two text-colour attributes join the node only for servers of version 3.2.0 or newer, which know them.
class Note : public CanvasItem
{
public:
    Note();
    ~Note() override;

    // Attaches "text-color" and "auto-text-color" when the document's server is 3.2.0 or newer.
    void initialize(Korrin::DocumentConnection& connection) override;
    bool copyValues(const CanvasElement& other) override;
    // "Note".
    QString uiTitleDefault() const override;

    // Opaque black for a background whose HSLuv lightness is above 60, else opaque white.
    static Ferrow::ColorPMA textColorFor(const Ferrow::ColorPMA& background);

    Ostrel::AttributeT<QString> text{this, QByteArrayLiteral("text")};
    Ostrel::AttributeT<Ferrow::ColorPMA> backgroundColor{this, QByteArrayLiteral("background-color"),
                                                         Ferrow::ColorPMA(1.0f, 0.0f, 0.0f, 1.0f)};
    Ostrel::AttributeT<QString> title{this, QByteArrayLiteral("title")};
    // Built without a host: initialize attaches them.
    Ostrel::AttributeT<Ferrow::ColorPMA> textColor{nullptr, QByteArrayLiteral("text-color"),
                                                   Ferrow::ColorPMA(0.0f, 0.0f, 0.0f, 1.0f)};
    Ostrel::AttributeT<bool> autoTextColor{nullptr, QByteArrayLiteral("auto-text-color"), true};

private:
    void updateTextColor();
};

} // namespace Quillon
