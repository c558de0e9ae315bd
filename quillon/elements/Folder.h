#pragma once

#include "quillon/elements/CanvasElement.h"

#include "ostrel/AttributeT.h"

namespace Quillon {

// A named collection of folder items stored in a document (a canvas's upload folder, a personal
// folder's root). Sends "folder-deleted" to its event listeners when it is destroyed.
class Folder : public CanvasElement
{
public:
    Folder();
    // Sends "folder-deleted" first, while the folder's values are still whole.
    ~Folder() override;

    // "folder-name", then "order", by the user-layer rule; the base class's step is not taken.
    bool copyValues(const CanvasElement& other) override;

    Ostrel::AttributeT<QString> folderName{this, QByteArrayLiteral("folder-name")};
    Ostrel::AttributeT<float> order{this, QByteArrayLiteral("order"), 0.0f};
};

} // namespace Quillon
