/*
 * Supplies the personal-folder document with its element registry and copies folders together with
 * their user data. elementFactory fills the registry through registerFolderTypes, and
 * cloneElementHierarchy hands that registry to the element being cloned, so the copy is built from
 * the types registered here. copyValues extends the folder's own copy step with the four user
 * values.
 */
#include "quillon/documents/VantorFolder.h"

#include "quillon/documents/ElementRegistry.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/Annotation.h"
#include "quillon/elements/Asset.h"
#include "quillon/elements/Browser.h"
#include "quillon/elements/CanvasLink.h"
#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"
#include "quillon/elements/FolderItem.h"
#include "quillon/elements/ImageAsset.h"
#include "quillon/elements/Note.h"
#include "quillon/elements/PDFAsset.h"
#include "quillon/elements/Table.h"
#include "quillon/elements/TableCell.h"
#include "quillon/elements/VideoAsset.h"

namespace Quillon {

namespace {

// Building this registry also needs the canvas one, because the table cell's record is looked up
// there by type name; the name must therefore be spelled the same in both.
void registerFolderTypes(Korrin::ElementFactory& factory)
{
    ElementRegistry::add<FolderItem>(factory, "brevia_folder_item");
    ElementRegistry::add<Folder>(factory, "brevia_folder");
    ElementRegistry::add<VantorFolder>(factory, "brevia_personal_folder");
    ElementRegistry::add<Annotation>(factory, "brevia_annotation");
    ElementRegistry::add<Asset>(factory, "brevia_asset");
    ElementRegistry::add<Browser>(factory, "brevia_browser");
    ElementRegistry::add<CanvasLink>(factory, "brevia_canvas_link");
    ElementRegistry::add<ImageAsset>(factory, "brevia_image_asset");
    ElementRegistry::add<Note>(factory, "brevia_note");
    ElementRegistry::add<PDFAsset>(factory, "brevia_pdf_asset");
    // The default table is one cell.
    ElementRegistry::add<Table>(factory, "brevia_table");
    // Cells keep their layout local here as in a canvas: the canvas registry's record, shared.
    ElementRegistry::add<TableCell>(factory, "brevia_table_cell",
                                    SharedCanvas::elementFactory()->findAttributeGroupsForType("brevia_table_cell"));
    ElementRegistry::add<VideoAsset>(factory, "brevia_video_asset");
}

} // namespace

VantorFolder::VantorFolder() = default;

VantorFolder::~VantorFolder() = default;

QByteArray VantorFolder::documentType()
{
    return QByteArrayLiteral("personal-folder");
}

std::shared_ptr<Korrin::ElementFactory> VantorFolder::elementFactory()
{
    // The function-local static is constructed once, even when first calls coincide, and lasts
    // until the program ends.
    static ElementRegistry registry;
    return registry.factory(registerFolderTypes);
}

Korrin::Element* VantorFolder::cloneElementHierarchy(const CanvasElement* element)
{
    // A null element gives null as well, without asking for the registry.
    return element ? element->cloneElement(elementFactory()) : nullptr;
}

bool VantorFolder::copyValues(const CanvasElement& other)
{
    // The type is checked before the base copy, so a plain Folder is refused whole instead of
    // having just its folder part copied.
    const auto* source = dynamic_cast<const VantorFolder*>(&other);
    if (!source)
        return false;
    const bool result = Folder::copyValues(other);
    // A value the source never set leaves the target's own in place: a source that set only
    // userFirstName changes the first name and keeps the e-mail address, last name and code.
    copyAttributeIfDefinedOnUserLayer(userEmail, source->userEmail);
    copyAttributeIfDefinedOnUserLayer(userFirstName, source->userFirstName);
    copyAttributeIfDefinedOnUserLayer(userLastName, source->userLastName);
    copyAttributeIfDefinedOnUserLayer(userVantorCode, source->userVantorCode);
    return result;
}

} // namespace Quillon
