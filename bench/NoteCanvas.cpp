#include "NoteCanvas.h"

#include "support/server/JsonStoreServer.h"

#include "core/Uuid.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "ferrow/ColorPMA.h"
#include "ostrel/AttributeColorPMA.h"

namespace NoteCanvas {

void addNote(Korrin::ServerDocument& document, Korrin::ServerNode& parent, int i)
{
    auto note = std::make_shared<Korrin::ServerNode>(&document);
    note->type = "brevia_note";
    note->guid = Korrin::generateUuid();
    note->name = note->guid;
    parent.addChildNode(note, false);
    const auto add = [&](auto attribute) { note->addChildAttribute(attribute, false); };
    using Korrin::ServerAttributeSimple;
    add(ServerAttributeSimple::createT<float>(&document, "depth", float(i)));
    add(ServerAttributeSimple::createT<float>(&document, "scale", 1.0f));
    add(ServerAttributeSimple::createT<bool>(&document, "pinned", false));
    add(ServerAttributeSimple::createT<QString>(&document, "text", QStringLiteral("A note of the memory canvas %1").arg(i)));
    add(ServerAttributeSimple::createT<Ferrow::ColorPMA>(&document, "background-color",
                                                        Ferrow::ColorPMA(1.0f, 1.0f, 0.5f, 1.0f)));
}

std::shared_ptr<Korrin::ServerDocument> store(Korrin::KorrinServer& server, const QString& name, int notes)
{
    return TestSupport::JsonStoreServer::storeDocument(server, "qv-brevia", name,
                                                       [notes](Korrin::ServerDocument& document, Korrin::ServerNode& root) {
                                                           root.type = "brevia_shared_canvas";
                                                           for (int i = 0; i < notes; ++i)
                                                               addNote(document, root, i);
                                                       });
}

} // namespace NoteCanvas
