#pragma once

#include "quillon/events/ServerIndexEvents.h"
#include "quillon/serverindex/ServerIndexFolder.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>

#include <cstdint>
#include <memory>

namespace Korrin {
class Element;
class ElementFactory;
} // namespace Korrin

namespace Quillon {

class CanvasDocument;

// The root of the "server-index" document as a client connection reads it, itself a folder: finds home and
// trash folders, indexes the announced folders by folder id and canvas entries by canvas id, keeps the
// group membership of the mirrored users, and raises the typed events of the tree. Main thread only; the
// element factory is built once per process and then only read, from any thread.
class ServerIndex : public ServerIndexFolder, public ServerIndexEvents
{
public:
    ServerIndex();
    ~ServerIndex() override;

    static QByteArray documentType();
    // The element classes of the document's node types; the same factory on every call.
    static std::shared_ptr<Korrin::ElementFactory> elementFactory();
    // The topmost host of the element as a server index, or null.
    static ServerIndex* root(const Korrin::Element* element);

    // The user's home folder; user id 0 means this connection's user. Null when there is none.
    ServerIndexFolder* home(uint32_t userId) const;
    // This connection's user's trash folder, else the internal server user's one, else null.
    ServerIndexFolder* trash() const;
    // The root for its own node name, else the announced folder of that id, else null.
    ServerIndexFolder* findByFolderId(const QByteArray& id) const;
    CanvasDocument* findByCanvasId(const QByteArray& id) const;

    void addToIndex(ServerIndexFolder* folder);
    void addToIndex(CanvasDocument* canvas);
    void removeFromIndex(ServerIndexFolder* folder);
    void removeFromIndex(CanvasDocument* canvas);

    // Group id to the ids of the member users, as the mirrored users' "groups" say.
    const GroupMembers& cachedGroups() const { return m_cachedGroups; }
    void updateCachedGroups();

    // Expires as soon as the index starts being destroyed, so that its nodes leave it alone from then on.
    std::weak_ptr<void> lifetime() const { return m_lifetime; }

private:
    void onUserChanged(User* user);

    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
    QHash<QByteArray, ServerIndexFolder*> m_folderIndex;
    QHash<QByteArray, CanvasDocument*> m_canvasIndex;
    GroupMembers m_cachedGroups;
    bool m_groupsUpdateQueued = false;
};

} // namespace Quillon
