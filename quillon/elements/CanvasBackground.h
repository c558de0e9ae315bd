#pragma once

#include "quillon/elements/AssetFile.h"
#include "quillon/elements/CanvasElement.h"
#include "quillon/values/CanvasBackgroundNames.h"

#include "ferrow/ColorPMA.h"
#include "ferrow/TimeStamp.h"
#include "ostrel/AttributeColorPMA.h"
#include "ostrel/AttributeT.h"

namespace Quillon {

// How the surface behind a canvas's widgets looks: a plain colour, an image, a video or a generated
// effect, and an optional grid. The canvas holds it as its child "background". Its copy is the element
// base's: a clone keeps its own defaults.
class CanvasBackground : public CanvasElement
{
public:
    using Type = CanvasBackgroundType;
    using FitType = CanvasBackgroundFitType;

    CanvasBackground();
    ~CanvasBackground() override;

    // The image and then the video follow the asset store of the document's connection.
    void initialize(Korrin::DocumentConnection& connection) override;

    Ostrel::AttributeT<Type> backgroundType{this, QByteArrayLiteral("background-type"), Type::Solid};
    Ostrel::AttributeT<Ferrow::ColorPMA> backgroundColor{this, QByteArrayLiteral("background-color"),
                                                         colour("#25242d")};
    AssetFile backgroundImage{this, QByteArrayLiteral("background-image")};
    Ostrel::AttributeT<FitType> backgroundImageSize{this, QByteArrayLiteral("background-image-size"), FitType::Fit};
    AssetFile backgroundVideo{this, QByteArrayLiteral("background-video")};
    Ostrel::AttributeT<Ferrow::TimeStamp> backgroundVideoAnchor{this, QByteArrayLiteral("background-video-anchor"),
                                                                Ferrow::TimeStamp()};
    Ostrel::AttributeT<bool> gridVisible{this, QByteArrayLiteral("grid-visible"), true};
    Ostrel::AttributeT<Ferrow::ColorPMA> gridColor{this, QByteArrayLiteral("grid-color"), colour("#525160")};
    Ostrel::AttributeT<Ferrow::ColorPMA> effect01Color1{this, QByteArrayLiteral("effect01-color1"), colour("#000000")};
    Ostrel::AttributeT<Ferrow::ColorPMA> effect01Color2{this, QByteArrayLiteral("effect01-color2"), colour("#165ad0")};
    Ostrel::AttributeT<float> effect01Speed{this, QByteArrayLiteral("effect01-speed"), 0.5f};
    Ostrel::AttributeT<float> effect01Scale{this, QByteArrayLiteral("effect01-scale"), 8.0f};

private:
    // An opaque colour text, premultiplied.
    static Ferrow::ColorPMA colour(const char* text);
};

} // namespace Quillon
