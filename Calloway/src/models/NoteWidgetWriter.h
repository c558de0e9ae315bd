#pragma once

#include "brisko/TypeRegistry.h"
#include "quillon/elements/Note.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace Korrin {
class ServerNode;
}

namespace Ostrel {
class Attribute;
}

namespace Calloway {

class CompactJsonWriter;

// Writes a note node's widget text from the server node's values without an element per node: the values
// go through the same readers into one note kept for the purpose, taking them as a client's copy takes a
// node the server introduces, whose own listeners derive the text colour from the background as they do. After each write the note is put back as it was
// made, so that no text depends on the note written before it. Main thread only.
class NoteWidgetWriter {
public:
    explicit NoteWidgetWriter(const Brisko::TypeRegistry& registry);
    NoteWidgetWriter(const NoteWidgetWriter&) = delete;
    NoteWidgetWriter& operator=(const NoteWidgetWriter&) = delete;

    // Appends the text of node (a note) under a parent named parentName, as writeCanvasElement writes a note
    // made with node's values; false, with nothing appended, when a value does not decode into the note.
    bool write(CompactJsonWriter& json, const Korrin::ServerNode& node, const QByteArray& parentName);

private:
    // The reader of typeId's bytes into target, bound once.
    const Brisko::TypeRegistry::Reader& readerOf(Ostrel::Attribute& target, uint32_t typeId);
    // Clears what the last write set, then what the note's listeners derived from it.
    void restore();

    struct BoundReader {
        Ostrel::Attribute* target;
        uint32_t typeId;
        Brisko::TypeRegistry::Reader read;
    };

    const Brisko::TypeRegistry& m_registry;
    Quillon::Note m_note;
    // The background a new note starts with, which it holds as a set value.
    Ferrow::ColorPMA m_madeBackground;
    std::vector<BoundReader> m_readers;
    std::vector<Ostrel::Attribute*> m_set;
};

} // namespace Calloway
