#pragma once

#include <QByteArray>

#include <optional>

namespace Korrin {
class ClientToServerConnection;
class KorrinServer;
} // namespace Korrin

namespace Calloway {

// Whether a caller's in-process connection would be given a canvas it asked for: the checks of the sync
// server's subscription (the canvas exists, is not in the trash nor archived, is not protected by a
// password, and the connection's acting user may view or edit it), run in place without subscribing.
// Like a subscription, the check records the canvas as known to the connection first (a caller holding a
// canvas's id holds its link). Main thread only.
class CanvasReadAccess {
public:
    explicit CanvasReadAccess(Korrin::KorrinServer& server);

    // False whenever the subscription could be refused or answered otherwise: the caller then subscribes.
    bool mayRead(const Korrin::ClientToServerConnection& caller, const QByteArray& canvasId) const;
    // Whether the connection's acting user may now change the canvas's content, the right the server's checks
    // of each change read; empty when the connection or the canvas is not found.
    std::optional<bool> mayEdit(const Korrin::ClientToServerConnection& caller, const QByteArray& canvasId) const;

private:
    Korrin::KorrinServer& m_server;
};

} // namespace Calloway
