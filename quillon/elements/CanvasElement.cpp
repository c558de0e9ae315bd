/*
 * Gives canvas elements their default copying, titles and deep cloning. cloneElement creates an
 * element of the same type, names it, lets the virtual copyValues fill it and then recurses into
 * the child canvas elements.
 */
#include "quillon/elements/CanvasElement.h"

#include "client/ElementFactory.h"

#include "ostrel/AttributeT.h"

namespace Quillon {

CanvasElement::CanvasElement(int32_t flags, size_t attributeCount)
{
    setFlags(flags);
    reserveAttributes(attributeCount);
}

CanvasElement::~CanvasElement() = default;

bool CanvasElement::copyValues(const CanvasElement&)
{
    // Ends the chain of base calls: this level has no values, so any source is accepted.
    return true;
}

QString CanvasElement::uiTitle() const
{
    // Looked up by name because derived classes declare the title themselves; a "title" of another
    // type falls through to the default.
    const auto* title = dynamic_cast<const Ostrel::AttributeT<QString>*>(attribute("title"));
    if (title && !title->value().isEmpty())
        return title->value();
    return uiTitleDefault();
}

QString CanvasElement::uiTitleDefault() const
{
    return QStringLiteral("Canvas element");
}

Korrin::Element* CanvasElement::cloneElement(std::shared_ptr<Korrin::ElementFactory> factory) const
{
    if (!factory)
        return nullptr;
    Korrin::Element* clone = factory->createElement(factory->typeNameOf(*this));
    if (!clone)
        return nullptr;
    clone->initName();
    if (auto* canvasClone = dynamic_cast<CanvasElement*>(clone))
        canvasClone->copyValues(*this);
    // A snapshot of the children, as adding to the clone never changes this element's list.
    for (Ostrel::Attribute* child : attributes()) {
        const auto* element = dynamic_cast<const CanvasElement*>(child);
        if (!element)
            continue;
        // A child that cannot be created is left out, and the rest of the clone stands.
        if (Korrin::Element* childClone = element->cloneElement(factory))
            clone->addAttribute(childClone);
    }
    return clone;
}

} // namespace Quillon
