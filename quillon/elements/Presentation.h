#pragma once

#include "quillon/elements/CanvasElement.h"

#include "ostrel/AttributeT.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace Quillon {

class PresentationSlide;

// One named presentation of a canvas; its children are its slides, shown in ascending "order".
class Presentation : public CanvasElement
{
public:
    Presentation();
    ~Presentation() override;

    // The child slides by ascending order; equal orders keep the child order.
    std::vector<PresentationSlide*> slides() const;
    PresentationSlide* firstSlide() const;
    bool hasSlides() const;
    // Sets the name, made unique among the presentations of the container that holds this one.
    void setPresentationName(const QString& name);
    // A new child slide showing contentId at order (after the last slide when order is not finite);
    // the orders are normalised afterwards.
    PresentationSlide* createSlide(const QByteArray& contentId, float order);
    // Null, creating nothing, when the element has no id.
    PresentationSlide* createSlide(const CanvasElement& element, float order);
    // Makes the orders strictly increasing with gaps of at least 0.1 and none below zero at the start.
    void normalizeOrder();

    // "presentation-name" when not empty, else uiTitleDefault.
    QString uiTitle() const override;
    // "Presentation".
    QString uiTitleDefault() const override;
    bool copyValues(const CanvasElement& other) override;

    Ostrel::AttributeT<QString> presentationName{this, QByteArrayLiteral("presentation-name")};
};

} // namespace Quillon
