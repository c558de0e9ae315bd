/*
 * Keeps slides in a usable sequence although the order is a float that each slide stores for
 * itself. slides() collects and sorts the children afresh on each call, and firstSlide,
 * createSlide and normalizeOrder work from that list, so no sorted sequence is kept between calls.
 * A new slide gets its content and order before it is added, and the orders are then spread out.
 * Renaming asks the host container for a free name, and without such a host the name is taken as
 * given.
 */
#include "quillon/elements/Presentation.h"

#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"
#include "quillon/elements/PresentationContainer.h"
#include "quillon/elements/PresentationSlide.h"

#include <algorithm>
#include <cmath>

namespace Quillon {

namespace {

// The smallest gap kept between two slides' orders, and the step given to one that is too close.
constexpr float kMinimumOrderGap = 0.1f;
constexpr float kOrderStep = 1.0f;

} // namespace

Presentation::Presentation() : CanvasElement(Korrin::Element::FLAG_IGNORE_HOST_CHANGES)
{
}

Presentation::~Presentation() = default;

std::vector<PresentationSlide*> Presentation::slides() const
{
    std::vector<PresentationSlide*> result;
    for (Ostrel::Attribute* child : attributes()) {
        if (auto* slide = dynamic_cast<PresentationSlide*>(child))
            result.push_back(slide);
    }
    // Stable, so that slides of equal order appear in child order on every client; an order that is not
    // a number sorts last, as no order compares with it.
    const auto key = [](const PresentationSlide* slide) {
        const float order = slide->order.value();
        // A NaN in the comparison would break the strict weak ordering that std::stable_sort
        // requires; as infinity it merely ties with other infinite orders.
        return std::isnan(order) ? INFINITY : order;
    };
    std::stable_sort(result.begin(), result.end(),
                     [&](const PresentationSlide* a, const PresentationSlide* b) { return key(a) < key(b); });
    return result;
}

PresentationSlide* Presentation::firstSlide() const
{
    const std::vector<PresentationSlide*> ordered = slides();
    return ordered.empty() ? nullptr : ordered.front();
}

bool Presentation::hasSlides() const
{
    // Stops at the first slide found, without building and sorting the list.
    return std::any_of(attributes().begin(), attributes().end(),
                       [](const Ostrel::Attribute* child) { return dynamic_cast<const PresentationSlide*>(child); });
}

void Presentation::setPresentationName(const QString& name)
{
    // Without this return, setting the same name again would meet this presentation itself in the
    // container's search and turn "Intro" into "Intro (1)".
    if (presentationName.value() == name)
        return;
    const auto* container = dynamic_cast<const PresentationContainer*>(host());
    presentationName.setValue(container ? container->uniqueName(name) : name, Ostrel::Attribute::EXPLICIT);
}

PresentationSlide* Presentation::createSlide(const QByteArray& contentId, float order)
{
    auto* slide = new PresentationSlide();
    slide->initName();
    const std::vector<PresentationSlide*> existing = slides();
    slide->contentId.setValue(QString::fromUtf8(contentId.constData()), Ostrel::Attribute::EXPLICIT);
    // NaN and both infinities ask for a place at the end: with orders 1 and 2 present the new
    // slide gets 3, and in an empty presentation 1. The list was read before the slide was added,
    // so back() is an earlier slide.
    if (!std::isfinite(order))
        order = existing.empty() ? 1.0f : existing.back()->order.value() + kOrderStep;
    slide->order.setValue(order, Ostrel::Attribute::EXPLICIT);
    addAttribute(slide);
    normalizeOrder();
    return slide;
}

PresentationSlide* Presentation::createSlide(const CanvasElement& element, float order)
{
    if (element.guid().isEmpty())
        return nullptr;
    return createSlide(element.guid(), order);
}

// Each slide is compared with its predecessor's order as already rewritten, so one push can carry
// on down the list. With 1, 1.05 and 1.5, the second is below 1.1 and becomes 2, then the third is
// below 2.1 and becomes 3. Orders that are far enough apart are not written.
void Presentation::normalizeOrder()
{
    float previous = NAN;
    for (PresentationSlide* slide : slides()) {
        const float value = slide->order.value();
        if (std::isfinite(previous)) {
            if (value < previous + kMinimumOrderGap)
                slide->order.setValue(previous + kOrderStep, Ostrel::Attribute::EXPLICIT);
        } else if (value < 0.0f) {
            slide->order.setValue(1.0f, Ostrel::Attribute::EXPLICIT);
        }
        previous = slide->order.value();
    }
}

QString Presentation::uiTitle() const
{
    return presentationName.value().isEmpty() ? uiTitleDefault() : presentationName.value();
}

QString Presentation::uiTitleDefault() const
{
    return QStringLiteral("Presentation");
}

bool Presentation::copyValues(const CanvasElement& other)
{
    const auto* source = dynamic_cast<const Presentation*>(&other);
    if (!source)
        return false;
    copyAttributeIfDefinedOnUserLayer(presentationName, source->presentationName);
    return true;
}

} // namespace Quillon
