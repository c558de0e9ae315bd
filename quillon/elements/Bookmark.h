#pragma once

#include "quillon/elements/CanvasElement.h"

#include "ostrel/AttributeT.h"

namespace Quillon {

// One web bookmark of a canvas, a child of its bookmark container: an address, a title and an ordering
// number kept for the clients. Not placed on the canvas.
class Bookmark : public CanvasElement
{
public:
    Bookmark();
    ~Bookmark() override;

    // "url", "title", "order" by the user-layer rule.
    bool copyValues(const CanvasElement& other) override;

    Ostrel::AttributeT<QString> url{this, "url"};
    Ostrel::AttributeT<QString> title{this, "title"};
    Ostrel::AttributeT<float> order{this, "order", 0.0f};
};

} // namespace Quillon
