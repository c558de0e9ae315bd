/*
 * Builds the handle over a plain TCP layer or over a layer the caller brings.
 */
#include "reverse_proxy/BreviaTCPConn.h"

#include "reverse_proxy/TcpLayer.h"

namespace Gantry {

// m_tcp is declared before m_layer, so it copies the pointer before the layer's initialiser moves
// it away.
breviaTCPConn::breviaTCPConn(std::shared_ptr<ClientSocket> tcp)
    : m_tcp(tcp), m_layer(std::make_shared<TcpLayer>(std::move(tcp)))
{
}

breviaTCPConn::breviaTCPConn(std::shared_ptr<ClientSocket> tcp, std::shared_ptr<StreamLayer> layer)
    : m_tcp(std::move(tcp)), m_layer(std::move(layer))
{
}

} // namespace Gantry
