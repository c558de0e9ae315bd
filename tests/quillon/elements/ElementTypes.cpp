/*
 * Fills a client's element factory with the pairing of type names and element classes that lets
 * the client build an element from the type name it receives.
 */
#include "ElementTypes.h"

#include "quillon/elements/Anchor.h"
#include "quillon/elements/Annotation.h"
#include "quillon/elements/Bookmark.h"
#include "quillon/elements/BookmarkContainer.h"
#include "quillon/elements/Browser.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/CanvasLink.h"
#include "quillon/elements/Connector.h"
#include "quillon/elements/Folder.h"
#include "quillon/elements/FolderItem.h"
#include "quillon/elements/Note.h"
#include "quillon/elements/Presentation.h"
#include "quillon/elements/PresentationContainer.h"
#include "quillon/elements/PresentationSlide.h"
#include "quillon/elements/Table.h"
#include "quillon/elements/TableCell.h"

#include "client/ElementFactory.h"

namespace CanvasTest {

void registerElementTypes(Korrin::ElementFactory& factory)
{
    // Each name has to be one that the server's definition files declare, which the
    // DefinitionFiles test checks for the names starting with "brevia_". The same pairs stand in
    // the table of the round trip test, so a new class needs a line in both places. A client
    // should be given these before it subscribes, as the tests do, so that no element arrives
    // under a name its factory cannot resolve.
    factory.addFactory<Quillon::Note>("brevia_note");
    factory.addFactory<Quillon::Annotation>("brevia_annotation");
    factory.addFactory<Quillon::Anchor>("brevia_anchor");
    factory.addFactory<Quillon::Bookmark>("brevia_bookmark");
    factory.addFactory<Quillon::BookmarkContainer>("brevia_bookmark_container");
    factory.addFactory<Quillon::CanvasLink>("brevia_canvas_link");
    factory.addFactory<Quillon::Browser>("brevia_browser");
    factory.addFactory<Quillon::PresentationContainer>("brevia_presentation_container");
    factory.addFactory<Quillon::Presentation>("brevia_presentation");
    factory.addFactory<Quillon::PresentationSlide>("brevia_presentation_slide");
    factory.addFactory<Quillon::Table>("brevia_table");
    factory.addFactory<Quillon::TableCell>("brevia_table_cell");
    factory.addFactory<Quillon::Connector>("brevia_connector");
    factory.addFactory<Quillon::Folder>("brevia_folder");
    factory.addFactory<Quillon::FolderItem>("brevia_folder_item");
    factory.addFactory<Quillon::CanvasBackground>("brevia_canvas_background");
}

} // namespace CanvasTest
