#pragma once

#include "ostrel/Event.h"

#include <QByteArray>
#include <QMap>
#include <QSet>

namespace Quillon {

class CanvasDocument;
class ServerIndexFolder;
class User;

// The ten events of the server index, in declaration order. Added, changed and reparented events are
// raised at the end of the transaction that carried the change; erased events while the entry is being
// detached or destroyed, before it leaves the id index. The pointers are valid during the call only.
// Raised and listened to on the main thread.
struct ServerIndexEvents
{
    Ostrel::Event<ServerIndexFolder*> folderAdded;
    Ostrel::Event<ServerIndexFolder*> folderChanged;
    // The folder and the id (node name) of the folder that held it before the move, empty when none.
    Ostrel::Event<ServerIndexFolder*, QByteArray> folderReparented;
    // The folder and the folder that contained it, null when that one no longer exists.
    Ostrel::Event<ServerIndexFolder*, ServerIndexFolder*> folderErased;
    Ostrel::Event<CanvasDocument*> canvasAdded;
    Ostrel::Event<CanvasDocument*> canvasChanged;
    Ostrel::Event<CanvasDocument*, QByteArray> canvasReparented;
    Ostrel::Event<CanvasDocument*, ServerIndexFolder*> canvasErased;
    Ostrel::Event<User*> userChanged;
    // The index's cached map from group id to the ids of its member users, valid during the call only.
    Ostrel::Event<const QMap<int, QSet<int>>*> groupsChanged;
};

} // namespace Quillon
