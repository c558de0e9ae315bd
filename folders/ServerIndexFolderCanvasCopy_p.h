#pragma once

#include "folders/ServerIndexFolder.h"

#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndexFolder.h"

#include "client/ClientToServerConnection.h"
#include "client/DocumentInfo.h"

#include "ostrel/WeakNodePtrT.h"

#include <QString>

#include <memory>

namespace Brevia {

// What one canvas copy carries from its title check to its arrival.
struct ServerIndexFolder::CanvasCopy
{
    static std::shared_ptr<CanvasCopy> make(const std::shared_ptr<Korrin::DocumentInfo>& info,
                                            const std::shared_ptr<Korrin::ClientToServerConnection>& targetConnection,
                                            Quillon::ServerIndexFolder* targetNode,
                                            const PasswordRequestCallback& passwordRequest,
                                            const std::shared_ptr<CopyState>& state)
    {
        auto copy = std::make_shared<CanvasCopy>();
        copy->info = info;
        copy->targetConnection = targetConnection;
        copy->target = Ostrel::WeakNodePtrT<Quillon::ServerIndexFolder>(targetNode);
        copy->passwordRequest = passwordRequest;
        copy->state = state;
        return copy;
    }

    std::shared_ptr<Korrin::DocumentInfo> info;
    std::shared_ptr<Korrin::ClientToServerConnection> targetConnection;
    Ostrel::WeakNodePtrT<Quillon::ServerIndexFolder> target;
    // The name the import gives the copy; empty keeps the source's name.
    QString newName;
    // Replace: the namesake to delete once the copy is there, and the name the copy then takes.
    bool replacing = false;
    Ostrel::WeakNodePtrT<Quillon::CanvasDocument> replaced;
    QString finalName;
    PasswordRequestCallback passwordRequest;
    std::shared_ptr<CopyState> state;
};

} // namespace Brevia
