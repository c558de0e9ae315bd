/*
 * Ties a slide to the element it shows by id instead of by pointer. content() looks that id up in
 * the document on each call, so its result may be null and may differ from one call to the next.
 * The owning presentation is likewise read from the current host, and is null when the host is of
 * another type.
 */
#include "quillon/elements/PresentationSlide.h"

#include "quillon/elements/CanvasItem.h"
#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"
#include "quillon/elements/Presentation.h"

#include "client/DocumentConnection.h"

namespace Quillon {

PresentationSlide::PresentationSlide() : CanvasElement(0)
{
}

PresentationSlide::~PresentationSlide() = default;

CanvasElement* PresentationSlide::content() const
{
    const std::shared_ptr<Korrin::DocumentConnection> document = documentConnection();
    if (!document)
        return nullptr;
    return dynamic_cast<CanvasElement*>(document->findElementByGuid(contentId.value().toUtf8()));
}

Presentation* PresentationSlide::presentation() const
{
    return dynamic_cast<Presentation*>(host());
}

bool PresentationSlide::isSupported(const CanvasElement& element)
{
    // The id is required because contentId is the slide's only link to its element.
    return dynamic_cast<const CanvasItem*>(&element) && !element.guid().isEmpty();
}

bool PresentationSlide::copyValues(const CanvasElement& other)
{
    const auto* source = dynamic_cast<const PresentationSlide*>(&other);
    if (!source)
        return false;
    copyAttributeIfDefinedOnUserLayer(contentId, source->contentId);
    copyAttributeIfDefinedOnUserLayer(transitionType, source->transitionType);
    copyAttributeIfDefinedOnUserLayer(videoAutoplay, source->videoAutoplay);
    copyAttributeIfDefinedOnUserLayer(focus, source->focus);
    copyAttributeIfDefinedOnUserLayer(allowTouch, source->allowTouch);
    copyAttributeIfDefinedOnUserLayer(temporaryAnnotation, source->temporaryAnnotation);
    // A user-set order comes over too, so a copy put beside its source ties with it until
    // normalizeOrder separates them.
    copyAttributeIfDefinedOnUserLayer(order, source->order);
    return true;
}

QString PresentationSlide::uiTitleDefault() const
{
    return QStringLiteral("Presentation slide");
}

} // namespace Quillon
