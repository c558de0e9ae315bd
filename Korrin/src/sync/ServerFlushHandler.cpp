#include "sync/ServerFlushHandler.h"

#include "sync/ServerToClientConnection.h"

namespace Korrin {

ServerFlushHandler::ServerFlushHandler(ServerToClientConnection& connection,
                                       std::shared_ptr<Tolvik::TransportManager> transport)
    : m_connection(connection), m_transport(std::move(transport))
{
}

ServerFlushHandler::~ServerFlushHandler() = default;
void ServerFlushHandler::receiveData(int, const QByteArray&) {}
void ServerFlushHandler::processFlush(const MessageFlush&) {}
void ServerFlushHandler::sendFlushResponse(uint32_t) {}

} // namespace Korrin
