#pragma once

#include "quillon/elements/CanvasElement.h"
#include "quillon/values/ConnectorNames.h"

#include "ferrow/ColorPMA.h"
#include "ostrel/AttributeColorPMA.h"
#include "ostrel/AttributeLocation2f.h"
#include "ostrel/AttributeT.h"

namespace Quillon {

// A line between two widgets of a canvas, named by their ids: where it attaches at each end, the tips
// drawn there, its shape, colour and width. Not placed itself.
class Connector : public CanvasElement
{
public:
    using ConnectorType = Quillon::ConnectorType;
    using LineTip = Quillon::LineTip;

    Connector();
    ~Connector() override;

    // Each of the eleven attributes by the user-layer rule; the base class's step is not taken.
    bool copyValues(const CanvasElement& other) override;
    // "Connector".
    QString uiTitleDefault() const override;

    Ostrel::AttributeT<ConnectorType> connectorType{this, QByteArrayLiteral("connector-type"), ConnectorType::Curve};
    Ostrel::AttributeT<QString> src{this, QByteArrayLiteral("src")};
    Ostrel::AttributeLocation2f srcRelLocation{this, QByteArrayLiteral("src-rel-location"), {0.0f, 0.0f}};
    Ostrel::AttributeT<bool> srcAutoLocation{this, QByteArrayLiteral("src-auto-location"), false};
    Ostrel::AttributeT<LineTip> srcTip{this, QByteArrayLiteral("src-tip"), LineTip::None};
    Ostrel::AttributeT<QString> dst{this, QByteArrayLiteral("dst")};
    Ostrel::AttributeLocation2f dstRelLocation{this, QByteArrayLiteral("dst-rel-location"), {0.0f, 0.0f}};
    Ostrel::AttributeT<bool> dstAutoLocation{this, QByteArrayLiteral("dst-auto-location"), false};
    Ostrel::AttributeT<LineTip> dstTip{this, QByteArrayLiteral("dst-tip"), LineTip::None};
    Ostrel::AttributeT<Ferrow::ColorPMA> lineColor{this, QByteArrayLiteral("line-color"),
                                                   Ferrow::ColorPMA(1.0f, 1.0f, 1.0f, 1.0f)};
    Ostrel::AttributeT<float> lineWidth{this, QByteArrayLiteral("line-width"), 3.0f};
};

} // namespace Quillon
