#pragma once

#include "quillon/events/CanvasDocumentDbEvents.h"

#include "accounts/Permission.h"

#include <QByteArray>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace Quillon {

class CanvasDocument;

// The process-wide registry of the canvas entries that the client connections of this process read, keyed
// by (connection id, canvas id). It does not own the entries: each one removes its key when it goes. The
// registry lives while someone holds it; instance() is guarded by a mutex, the map and the events belong to
// the main thread.
class CanvasDocumentDb : public CanvasDocumentDbEvents
{
public:
    CanvasDocumentDb();
    ~CanvasDocumentDb();
    CanvasDocumentDb(const CanvasDocumentDb&) = delete;
    CanvasDocumentDb& operator=(const CanvasDocumentDb&) = delete;

    // The live registry, or a new, empty one when the last holder has let go.
    static std::shared_ptr<CanvasDocumentDb> instance();

    // Stores the entry under its canvas id, replacing the entry of an existing key; raises entryAdded.
    void add(uint32_t connectionId, CanvasDocument* entry);
    // Erases the entry's own key of that connection, and only while it still holds this entry (a newer
    // entry of the same canvas keeps its key); raises entryRemoved in every case.
    void remove(uint32_t connectionId, CanvasDocument* entry);
    CanvasDocument* find(uint32_t connectionId, const QByteArray& canvasId) const;
    // The link permission of the first registered entry of the canvas, in key order; None when there is none.
    Korrin::Permission linkPermission(const QByteArray& canvasId) const;

private:
    using Key = std::pair<uint32_t, QByteArray>;

    std::map<Key, CanvasDocument*> m_entries;
};

} // namespace Quillon
