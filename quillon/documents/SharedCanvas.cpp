/*
 * Builds the root element of a canvas document and the factory that maps each type name in it to a
 * class. registerCanvasTypes fills the factory once, on the first request, and also attaches the
 * attribute groups, which say what is locked together and what stays local. The palettes are
 * parsed on first use and then shared; the constructor copies the note palette into a new canvas
 * but not the annotation one. The child lookups search by name at each call and keep no pointer.
 */
#include "quillon/documents/SharedCanvas.h"

#include "quillon/documents/Connection.h"
#include "quillon/documents/ConnectorContainer.h"
#include "quillon/documents/ElementRegistry.h"
#include "quillon/documents/Interaction.h"
#include "quillon/documents/Leadership.h"
#include "quillon/documents/TransientRoot.h"
#include "quillon/documents/VideoOutputAnchor.h"
#include "quillon/documents/VideoOutputMap.h"
#include "quillon/documents/VideoOutputSink.h"
#include "quillon/documents/View.h"
#include "quillon/elements/Anchor.h"
#include "quillon/elements/Annotation.h"
#include "quillon/elements/Asset.h"
#include "quillon/elements/AuxPcStream.h"
#include "quillon/elements/Bookmark.h"
#include "quillon/elements/BookmarkContainer.h"
#include "quillon/elements/Browser.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/CanvasLink.h"
#include "quillon/elements/Connector.h"
#include "quillon/elements/Folder.h"
#include "quillon/elements/FolderItem.h"
#include "quillon/elements/IPVideoStream.h"
#include "quillon/elements/ImageAsset.h"
#include "quillon/elements/Note.h"
#include "quillon/elements/PDFAsset.h"
#include "quillon/elements/Presentation.h"
#include "quillon/elements/PresentationContainer.h"
#include "quillon/elements/PresentationSlide.h"
#include "quillon/elements/RdpConnection.h"
#include "quillon/elements/ScreenShareStream.h"
#include "quillon/elements/Table.h"
#include "quillon/elements/TableCell.h"
#include "quillon/elements/VideoAsset.h"

#include "core/Uuid.h"

#include "ferrow/Color.h"

#include <QVector>

#include <algorithm>
#include <initializer_list>

namespace Quillon {

namespace {

// Converts the texts to premultiplied colours in the order given. The callers pass six-digit texts
// with no alpha part; at full alpha the premultiplied and straight channel values are the same.
std::vector<Ferrow::ColorPMA> opaqueColours(std::initializer_list<const char*> texts)
{
    std::vector<Ferrow::ColorPMA> colours;
    colours.reserve(texts.size());
    for (const char* text : texts)
        colours.push_back(Ferrow::ColorPMA::fromStraight(Ferrow::Color(QString::fromLatin1(text))));
    return colours;
}

// A record whose one lock group is the movement attributes followed by extra.
std::shared_ptr<Korrin::AttributeGroups> movementGroups(const QVector<QByteArray>& extra = {})
{
    QVector<QByteArray> names;
    for (const QByteArray& name : CanvasItem::movementAttributeNames())
        names.append(name);
    names += extra;
    auto groups = std::make_shared<Korrin::AttributeGroups>();
    groups->addLockGroup(names);
    return groups;
}

void registerCanvasTypes(Korrin::ElementFactory& factory)
{
    // add() takes the pointer by value, so the move inside it empties only its own copy and this
    // one record can serve many types. Treat it as shared: a change made for one type could reach
    // the others.
    const auto movement = movementGroups();
    // Table cells are laid out by their table: their place and extent stay local.
    auto tableCell = std::make_shared<Korrin::AttributeGroups>();
    // This record has no lock group, only names to leave out of synchronisation.
    for (const char* name : {"depth", "location", "scale", "size"})
        tableCell->unsynchronisedAttributes.addAttribute(name);
    // One lock group covers a note's text and its movement, and another an asset's model angles
    // and its movement, so each set is locked as a unit.
    const auto movementWithText = movementGroups({"text"});
    const auto movementWithModelPose = movementGroups({"model-yaw", "model-pitch"});

    // The first registration of a name or class stays, so repeating a name further down would not
    // change its class, though groups given there would replace the earlier record.
    ElementRegistry::add<Anchor>(factory, "brevia_anchor", movement);
    ElementRegistry::add<Annotation>(factory, "brevia_annotation");
    ElementRegistry::add<Browser>(factory, "brevia_browser", movement);
    ElementRegistry::add<Bookmark>(factory, "brevia_bookmark", movement);
    ElementRegistry::add<BookmarkContainer>(factory, "brevia_bookmark_container", movement);
    ElementRegistry::add<Asset>(factory, "brevia_asset", movementWithModelPose);
    ElementRegistry::add<CanvasLink>(factory, "brevia_canvas_link", movement);
    ElementRegistry::add<ImageAsset>(factory, "brevia_image_asset", movement);
    ElementRegistry::add<Note>(factory, "brevia_note", movementWithText);
    ElementRegistry::add<PDFAsset>(factory, "brevia_pdf_asset", movement);
    ElementRegistry::add<VideoAsset>(factory, "brevia_video_asset", movement);
    ElementRegistry::add<IPVideoStream>(factory, "brevia_video_ip_stream", movement);
    ElementRegistry::add<ScreenShareStream>(factory, "brevia_video_screen_share_stream", movement);
    ElementRegistry::add<AuxPcStream>(factory, "brevia_video_aux_pc_stream", movement);
    // The root class sits in the same table as its children, so the factory can make it by name
    // too.
    ElementRegistry::add<SharedCanvas>(factory, "brevia_shared_canvas", movement);
    // The default table is one cell.
    ElementRegistry::add<Table>(factory, "brevia_table", movement);
    ElementRegistry::add<TableCell>(factory, "brevia_table_cell", tableCell);
    ElementRegistry::add<VideoOutputAnchor>(factory, "brevia_video_output_anchor", movement);
    // The movement lock group applies to this class only in canvases; client-state documents
    // register it without groups.
    ElementRegistry::add<VideoOutputMap>(factory, "brevia_video_output_map", movement);
    ElementRegistry::add<VideoOutputSink>(factory, "brevia_video_output_sink", movement);
    ElementRegistry::add<PresentationContainer>(factory, "brevia_presentation_container");
    ElementRegistry::add<Presentation>(factory, "brevia_presentation");
    ElementRegistry::add<PresentationSlide>(factory, "brevia_presentation_slide");
    ElementRegistry::add<CanvasBackground>(factory, "brevia_canvas_background");
    ElementRegistry::add<RdpConnection>(factory, "brevia_rdp_connection", movement);
    ElementRegistry::add<Connector>(factory, "brevia_connector", movement);
    ElementRegistry::add<ConnectorContainer>(factory, "brevia_connector_container");
    // "node" keeps creating plain elements; it becomes the type name of the transient root's class.
    factory.setTransientRoot<TransientRoot>("node");
    // The types from here on carry no attribute groups, so this table neither locks their
    // attributes together nor keeps them local.
    ElementRegistry::add<Connection>(factory, "brevia_connection");
    ElementRegistry::add<Leadership>(factory, "brevia_leadership");
    ElementRegistry::add<Interaction>(factory, "brevia_interaction");
    ElementRegistry::add<View>(factory, "brevia_view");
    ElementRegistry::add<FolderItem>(factory, "brevia_folder_item");
    ElementRegistry::add<Folder>(factory, "brevia_folder");
}

} // namespace

SharedCanvas::SharedCanvas() : CanvasItem(Korrin::Element::FLAG_IGNORE_HOST_CHANGES)
{
    // Only this palette is filled; the annotation, note text and connector palettes stay as their
    // containers start.
    noteBackgroundColorPresets.replaceAll(noteBackgroundPresetsDefaults());
    // The constructor also runs when the factory makes a canvas, so code that needs a particular
    // name must set it afterwards.
    setName(Korrin::generateUuid());
}

SharedCanvas::~SharedCanvas() = default;

QByteArray SharedCanvas::documentType()
{
    return QByteArrayLiteral("qv-brevia");
}

QString SharedCanvas::defaultSqlSchemaName()
{
    // Spelt with an underscore where the document type has a hyphen, because an unquoted SQL name
    // cannot contain a hyphen.
    return QStringLiteral("qv_brevia");
}

QString SharedCanvas::fileFormatSuffix(bool withDot)
{
    return withDot ? QStringLiteral(".qvbrevia") : QStringLiteral("qvbrevia");
}

std::shared_ptr<Korrin::ElementFactory> SharedCanvas::elementFactory()
{
    // Static, so that every call reaches the same registry; an ordinary local would build a
    // separate factory each time.
    static ElementRegistry registry;
    return registry.factory(registerCanvasTypes);
}

const std::vector<Ferrow::ColorPMA>& SharedCanvas::noteBackgroundPresetsDefaults()
{
    // C++ initialises a local static once even when several threads arrive together, which lets
    // any thread call this. The returned reference stays valid until static objects are destroyed
    // at exit.
    static const std::vector<Ferrow::ColorPMA> colours =
        opaqueColours({"#3aaa34", "#1d71b8", "#fcea0f", "#e6332a", "#662583", "#ffffff"});
    return colours;
}

const std::vector<Ferrow::ColorPMA>& SharedCanvas::annotationPresetsDefaults()
{
    static const std::vector<Ferrow::ColorPMA> colours =
        opaqueColours({"#e7e7f2", "#000000", "#0539db", "#f7f700", "#08c41a", "#f20000"});
    return colours;
}

PresentationContainer* SharedCanvas::presentations() const
{
    // The cast also gives null for a child that has the name but another class, so callers must
    // check the result before use. The three lookups below work the same way.
    return dynamic_cast<PresentationContainer*>(attribute("presentations"));
}

CanvasBackground* SharedCanvas::background() const
{
    return dynamic_cast<CanvasBackground*>(attribute("background"));
}

Folder* SharedCanvas::uploadFolder()
{
    return dynamic_cast<Folder*>(attribute("upload-folder"));
}

ConnectorContainer* SharedCanvas::connectors() const
{
    return dynamic_cast<ConnectorContainer*>(attribute("connectors"));
}

void SharedCanvas::removeNullAnchorIds()
{
    std::vector<long> ids = anchorIds.values();
    // remove() shifts the kept ids forward in their order and erase() cuts off the leftover tail:
    // 5, 0, 7, 0 becomes 5, 7.
    ids.erase(std::remove(ids.begin(), ids.end(), 0L), ids.end());
    // In that example 2 is less than 4, so the list is replaced. Without zeros, or with an empty
    // list, the sizes match and the attribute is not written at all.
    if (ids.size() < anchorIds.values().size())
        anchorIds.replaceAll(std::move(ids));
}

} // namespace Quillon
