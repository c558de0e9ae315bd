#pragma once

#include "quillon/elements/AssetFile.h"
#include "quillon/elements/CanvasElement.h"

#include "ostrel/AttributeT.h"

namespace Quillon {

// One entry of a folder: a name, an order value, a preview image and the element it holds as its
// child "content".
class FolderItem : public CanvasElement
{
public:
    FolderItem();
    ~FolderItem() override;

    // The preview follows the asset store of the document's connection.
    void initialize(Korrin::DocumentConnection& connection) override;
    // The child "content" when it is a canvas element, else null.
    CanvasElement* content() const;

    // Name and order by the user-layer rule, then the other item's preview asset (none when its store
    // item is gone); the upload's futures are not waited for.
    bool copyValues(const CanvasElement& other) override;
    // A new item (not asked of the factory) with this one's values and clones of its children, the
    // clone of "content" under that same name.
    Korrin::Element* cloneElement(std::shared_ptr<Korrin::ElementFactory> factory) const override;

    Ostrel::AttributeT<QString> folderItemName{this, QByteArrayLiteral("folder-item-name")};
    Ostrel::AttributeT<float> order{this, QByteArrayLiteral("order"), 0.0f};
    AssetFile preview{this, QByteArrayLiteral("preview")};
};

} // namespace Quillon
