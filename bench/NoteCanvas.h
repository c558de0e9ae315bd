#pragma once

// Canvases of notes as clients store them, for the load programs that measure what a canvas costs.

#include <QString>

#include <memory>

namespace Korrin {
class KorrinServer;
class ServerDocument;
class ServerNode;
} // namespace Korrin

namespace NoteCanvas {

// A note as the REST API stores one under the parent: location, depth, size, scale, pin, colours, text and title;
// the new note.
std::shared_ptr<Korrin::ServerNode> addNote(Korrin::ServerDocument& document, Korrin::ServerNode& parent, int i);
// A stored canvas ("qv-brevia") with the fixed containers and the notes in the started server, not yet filed in a folder; null
// when the server refuses it.
std::shared_ptr<Korrin::ServerDocument> store(Korrin::KorrinServer& server, const QString& name, int notes);

} // namespace NoteCanvas
