#pragma once

#include "quillon/elements/CanvasElement.h"
#include "quillon/values/SlideTransitionNames.h"

#include "ostrel/AttributeT.h"

namespace Quillon {

class Presentation;

// One step of a presentation: the id of the canvas element it shows, its "order" among the slides and
// display options for that step, which are stored and synchronised but not read here.
class PresentationSlide : public CanvasElement
{
public:
    using TransitionType = SlideTransitionType;

    PresentationSlide();
    ~PresentationSlide() override;

    // The canvas element of the document whose id is "content-id", or null.
    CanvasElement* content() const;
    // The slide's host when it is a presentation, else null.
    Presentation* presentation() const;
    // True for a canvas item that has an id: the elements a slide can show.
    static bool isSupported(const CanvasElement& element);

    // Each own attribute by the user-layer rule; the base class's step is not taken.
    bool copyValues(const CanvasElement& other) override;
    // "Presentation slide".
    QString uiTitleDefault() const override;

    Ostrel::AttributeT<QString> contentId{this, QByteArrayLiteral("content-id")};
    Ostrel::AttributeT<TransitionType> transitionType{this, QByteArrayLiteral("transition-type"),
                                                      TransitionType::PanAndZoom};
    Ostrel::AttributeT<bool> videoAutoplay{this, QByteArrayLiteral("video-autoplay"), false};
    Ostrel::AttributeT<bool> focus{this, QByteArrayLiteral("focus"), true};
    Ostrel::AttributeT<bool> allowTouch{this, QByteArrayLiteral("allow-touch"), true};
    Ostrel::AttributeT<bool> temporaryAnnotation{this, QByteArrayLiteral("temporary-annotation"), false};
    Ostrel::AttributeT<float> order{this, QByteArrayLiteral("order"), 0.0f};
};

} // namespace Quillon
