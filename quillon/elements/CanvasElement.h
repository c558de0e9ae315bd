#pragma once

#include "client/Element.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Korrin {
class ElementFactory;
}

namespace Quillon {

// The base of every element of a canvas document: the copy protocol through which one element takes
// over the user-set values of another, deep cloning through an element factory and the title shown in
// user interfaces. Used on the thread that owns the document.
class CanvasElement : public Korrin::Element
{
public:
    // The element flag word is a per-class constant (bit 0: moves to another parent are not followed).
    // attributeCount, when given, is how many attributes the class's members register: their list is
    // allocated once.
    explicit CanvasElement(int32_t flags, size_t attributeCount = 0);
    ~CanvasElement() override;

    // Takes over the values of other that a user set; false, changing nothing, for a source of another class.
    virtual bool copyValues(const CanvasElement& other);
    // The "title" text attribute when it is not empty, else uiTitleDefault.
    virtual QString uiTitle() const;
    virtual QString uiTitleDefault() const;
    // A new element of the same registered type with a fresh name, this element's user-set values and
    // clones of its child canvas elements; owned by the caller. Null when the factory cannot create it.
    virtual Korrin::Element* cloneElement(std::shared_ptr<Korrin::ElementFactory> factory) const;
};

} // namespace Quillon
