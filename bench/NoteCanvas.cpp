/*
 * Builds canvases of notes directly as server nodes and has a server store them, without a client
 * or a REST request. The storing call hands over a callback that fills the new document's root:
 * first its type, then the fixed containers, then the notes in index order. A note can also be
 * made alone, under a parent node of a document the caller already has. Everything in a note
 * follows from its index except its guid and the name taken from it, so two canvases of the same
 * size differ only in their guids.
 */
#include "NoteCanvas.h"

#include "support/server/JsonStoreServer.h"

#include "core/Uuid.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "ferrow/ColorPMA.h"
#include "ostrel/AttributeColorPMA.h"
#include "ostrel/AttributeLocation2f.h"
#include "ostrel/AttributeSizeT.h"
#include "zephrin/SizeT.h"

namespace NoteCanvas {

// The index i decides the note's place, depth, text and title, so callers count up from 0 and use
// each index once per parent; a repeated index would put two notes on the same spot at the same
// depth.
std::shared_ptr<Korrin::ServerNode> addNote(Korrin::ServerDocument& document, Korrin::ServerNode& parent, int i)
{
    auto note = std::make_shared<Korrin::ServerNode>(&document);
    note->type = "brevia_note";
    note->guid = Korrin::generateUuid();
    note->name = note->guid;
    parent.addChildNode(note, false);
    // Generic because the attributes come from two factories: createAttr takes a prepared
    // attribute object, createT a plain value.
    const auto add = [&](auto attribute) { note->addChildAttribute(attribute, false); };
    using Korrin::ServerAttributeSimple;
    // The fields the REST API gives a new note with a text colour: placed, sized, its colours, text and title.
    // Depths from 1 up, each one above the last: the order a canvas keeps once it has been loaded.
    Ostrel::AttributeLocation2f location(nullptr, QByteArrayLiteral("location"));
    // A grid of 300 notes per row, 320 units apart. The row is an integer division, done before
    // the conversion to float: i = 301 gives column 1, row 1, so (320, 320), and i = 299 is the
    // last of row 0 at (95680, 0).
    location.set(Zephrin::Vector2T<float>(float(i % 300) * 320.0f, float(i / 300) * 320.0f), Ostrel::Attribute::EXPLICIT);
    add(ServerAttributeSimple::createAttr(&document, "location", location));
    // A float holds whole numbers exactly up to 16,777,216; above that, neighbouring notes would
    // begin to share a depth.
    add(ServerAttributeSimple::createT<float>(&document, "depth", float(i + 1)));
    Ostrel::AttributeT<Zephrin::SizeT<float>> size(nullptr, QByteArrayLiteral("size"), {100.0f, 100.0f},
                                                   QByteArrayLiteral("width"), QByteArrayLiteral("height"));
    // Replaces the 100 x 100 given at construction. At scale 1 a note of 300 leaves a gap of 20 to
    // the next one on the 320 grid, so notes don't overlap.
    size.set(Zephrin::Vector2T<float>(300.0f, 300.0f), Ostrel::Attribute::EXPLICIT);
    add(ServerAttributeSimple::createAttr(&document, "size", size));
    add(ServerAttributeSimple::createT<float>(&document, "scale", 1.0f));
    add(ServerAttributeSimple::createT<bool>(&document, "pinned", false));
    add(ServerAttributeSimple::createT<QString>(&document, "text", QStringLiteral("A note of the memory canvas %1").arg(i)));
    add(ServerAttributeSimple::createT<Ferrow::ColorPMA>(&document, "background-color",
                                                        Ferrow::ColorPMA(1.0f, 1.0f, 0.5f, 1.0f)));
    // Numbered from 0 like the text, while depth counts from 1: "Note 0" lies at depth 1.
    add(ServerAttributeSimple::createT<QString>(&document, "title", QStringLiteral("Note %1").arg(i)));
    add(ServerAttributeSimple::createT<Ferrow::ColorPMA>(&document, "text-color", Ferrow::ColorPMA(0.0f, 0.0f, 0.0f, 1.0f)));
    add(ServerAttributeSimple::createT<bool>(&document, "auto-text-color", false));
    return note;
}

namespace {

// The fixed children of a canvas's root, which the server adds to a canvas that lacks them and stores.
void addContainers(Korrin::ServerDocument& document, Korrin::ServerNode& root)
{
    // Name first, then type. The two bookmark containers share a type, so only the name tells them
    // apart.
    const std::pair<const char*, const char*> containers[] = {{"browser-bookmarks", "brevia_bookmark_container"},
                                                              {"ip-stream-bookmarks", "brevia_bookmark_container"},
                                                              {"background", "brevia_canvas_background"},
                                                              {"upload-folder", "brevia_folder"},
                                                              {"connectors", "brevia_connector_container"},
                                                              {"presentations", "brevia_presentation_container"}};
    for (const auto& [name, type] : containers) {
        auto node = std::make_shared<Korrin::ServerNode>(&document);
        node->name = name;
        node->type = type;
        node->guid = Korrin::generateUuid();
        // The upload folder alone carries an attribute of its own, the folder name.
        if (node->name == "upload-folder")
            node->addChildAttribute(Korrin::ServerAttributeSimple::createT<QString>(&document, "folder-name",
                                                                                   QStringLiteral("Upload folder")),
                                    false);
        root.addChildNode(node, false);
    }
    root.addChildAttribute(Korrin::ServerAttributeSimple::createT<int>(&document, "reset-color-presets-request", 0), false);
}

} // namespace

// Returns what storeDocument returns. With notes at 0 the canvas holds just its containers.
std::shared_ptr<Korrin::ServerDocument> store(Korrin::KorrinServer& server, const QString& name, int notes)
{
    return TestSupport::JsonStoreServer::storeDocument(server, "qv-brevia", name,
                                                       [notes](Korrin::ServerDocument& document, Korrin::ServerNode& root) {
                                                           // The type and containers come before the notes, so
                                                           // the containers are the root's first children and
                                                           // the notes follow in index order.
                                                           root.type = "brevia_shared_canvas";
                                                           addContainers(document, root);
                                                           for (int i = 0; i < notes; ++i)
                                                               addNote(document, root, i);
                                                       });
}

} // namespace NoteCanvas
