#pragma once

#include "reverse_proxy/ClientSocket.h"
#include "reverse_proxy/StreamLayer.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>

#include <memory>
#include <string>

namespace Gantry {

// One accepted public-port connection on its way through the classification: the raw socket, used
// for the client's address and the socket queries, and the current layer that reads and writes.
// A cheap handle; copies share the socket and the layer. It is an asio stream, so TLS and HTTP run
// over it.
class breviaTCPConn
{
public:
    using executor_type = boost::asio::any_io_executor;
    using lowest_layer_type = breviaTCPConn;

    breviaTCPConn() = default; // an empty handle, as a channel hands over on failure
    explicit breviaTCPConn(std::shared_ptr<ClientSocket> tcp);
    breviaTCPConn(std::shared_ptr<ClientSocket> tcp, std::shared_ptr<StreamLayer> layer);

    // The same socket with another current layer.
    breviaTCPConn wrap(std::shared_ptr<StreamLayer> layer) const { return breviaTCPConn(m_tcp, std::move(layer)); }

    executor_type get_executor() const { return m_layer->executor(); }
    lowest_layer_type& lowest_layer() { return *this; }

    template <typename MutableBuffers, typename Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token)
    {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [layer = m_layer](auto handler, boost::asio::mutable_buffer b) {
                layer->asyncReadSome(b, std::move(handler));
            },
            token, firstBuffer(buffers));
    }

    template <typename ConstBuffers, typename Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token)
    {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [layer = m_layer](auto handler, boost::asio::const_buffer b) {
                layer->asyncWriteSome(b, std::move(handler));
            },
            token, firstConstBuffer(buffers));
    }

    // Whether the current layer takes a write now, and a wait until it does (the answer's room of an
    // HTTP/2 stream): a writer that reads its bytes from a file reads them only when they can go.
    bool writable() const { return m_layer->writable(); }
    template <typename Token>
    auto async_wait_writable(Token&& token)
    {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [layer = m_layer](auto handler) { layer->asyncWaitWritable(std::move(handler)); }, token);
    }

    // Closes the raw socket, which ends every layer above it.
    void close() const { m_tcp->close(); }
    const std::string& remoteAddress() const { return m_tcp->remoteAddress(); }
    const std::shared_ptr<ClientSocket>& tcp() const { return m_tcp; }

private:
    template <typename Buffers>
    static boost::asio::mutable_buffer firstBuffer(const Buffers& buffers)
    {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it)
            if (boost::asio::mutable_buffer(*it).size() > 0)
                return *it;
        return {};
    }
    template <typename Buffers>
    static boost::asio::const_buffer firstConstBuffer(const Buffers& buffers)
    {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it)
            if (boost::asio::const_buffer(*it).size() > 0)
                return *it;
        return {};
    }

    std::shared_ptr<ClientSocket> m_tcp;
    std::shared_ptr<StreamLayer> m_layer;
};

} // namespace Gantry
