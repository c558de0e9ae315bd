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

    Ostrel::AttributeT<QString> url{this, QByteArrayLiteral("url")};
    Ostrel::AttributeT<QString> title{this, QByteArrayLiteral("title")};
    Ostrel::AttributeT<float> order{this, QByteArrayLiteral("order"), 0.0f};
};

} // namespace Quillon
