/*
 * Maps pairs of connection id and canvas id to raw entry pointers and raises an event for each
 * registration and removal. Entries hold the shared registry obtained from instance() and call
 * add() and remove() themselves, so a pointer in the map is valid only until its entry removes it.
 */
#include "quillon/serverindex/CanvasDocumentDb.h"

#include "ferrow/ThreadAffinity.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"
#include "quillon/serverindex/CanvasDocument.h"

namespace Quillon {

CanvasDocumentDb::CanvasDocumentDb() = default;

CanvasDocumentDb::~CanvasDocumentDb() = default;

std::shared_ptr<CanvasDocumentDb> CanvasDocumentDb::instance()
{
    static Locking::Mutex mutex;
    static std::weak_ptr<CanvasDocumentDb> current;
    // Covers both the check and the creation, so that two threads cannot each create a registry.
    Locking::ScopedLock lock(mutex);
    std::shared_ptr<CanvasDocumentDb> registry = current.lock();
    if (!registry) {
        registry = std::make_shared<CanvasDocumentDb>();
        current = registry;
    }
    return registry;
}

void CanvasDocumentDb::add(uint32_t connectionId, CanvasDocument* entry)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_entries[{connectionId, entry->canvasId()}] = entry;
    entryAdded.raise(connectionId, entry);
}

void CanvasDocumentDb::remove(uint32_t connectionId, CanvasDocument* entry)
{
    FERROW_ASSERT_MAIN_THREAD();
    // An entry stored as (3, "a") whose id is now "b" is not found under (3, "b"); the scan from
    // (3, "") then reaches it at (3, "a").
    const auto it = m_entries.find({connectionId, entry->canvasId()});
    if (it != m_entries.end() && it->second == entry) {
        m_entries.erase(it);
    } else {
        // The entry's canvas id changed since it registered: its key is the one of that connection that
        // still holds it.
        for (auto scan = m_entries.lower_bound({connectionId, QByteArray()});
             scan != m_entries.end() && scan->first.first == connectionId; ++scan) {
            if (scan->second == entry) {
                m_entries.erase(scan);
                break;
            }
        }
    }
    entryRemoved.raise(connectionId, entry);
}

CanvasDocument* CanvasDocumentDb::find(uint32_t connectionId, const QByteArray& canvasId) const
{
    const auto it = m_entries.find({connectionId, canvasId});
    return it == m_entries.end() ? nullptr : it->second;
}

Korrin::Permission CanvasDocumentDb::linkPermission(const QByteArray& canvasId) const
{
    // Keys sort by connection first, so a canvas id needs a full scan; with (2, "a") and (5, "a")
    // connection 2's entry decides.
    for (const auto& [key, entry] : m_entries) {
        if (key.second == canvasId)
            return entry->parsedLinkPermissions();
    }
    return Korrin::Permission::None;
}

} // namespace Quillon
