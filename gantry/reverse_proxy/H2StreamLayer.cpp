/*
 * Joins a handler's byte stream to its HTTP/2 stream by passing writes and waits for room on to
 * the session. The session is held weakly: once it has gone, these end with connection_reset.
 */
#include "reverse_proxy/H2StreamLayer.h"

#include "reverse_proxy/H2cStream_p.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

namespace Gantry {

namespace asio = boost::asio;

H2StreamLayer::H2StreamLayer(std::weak_ptr<H2cSession> session, std::shared_ptr<H2cSession::Stream> stream,
                             asio::any_io_executor executor)
    : m_session(std::move(session)), m_stream(std::move(stream)), m_executor(std::move(executor))
{
}

void H2StreamLayer::gone(IoHandler handler, boost::system::error_code error)
{
    // Posted, so the handler does not run inside the call that started the operation.
    // asyncReadSome() uses this too, for its plain end of file.
    asio::post(m_executor, [h = std::move(handler), error]() mutable { std::move(h)(error, 0); });
}

void H2StreamLayer::asyncReadSome(asio::mutable_buffer, IoHandler handler)
{
    gone(std::move(handler), asio::error::eof);
}

void H2StreamLayer::asyncWriteSome(asio::const_buffer buffer, IoHandler handler)
{
    if (const std::shared_ptr<H2cSession> session = m_session.lock())
        session->writeAnswer(m_stream, buffer, std::move(handler));
    else
        gone(std::move(handler), asio::error::connection_reset);
}

bool H2StreamLayer::writable() const
{
    const std::shared_ptr<H2cSession> session = m_session.lock();
    // Without a session there is no room, yet asyncWaitWritable() still completes, with an error,
    // so a waiting handler is not left hanging.
    return session && session->writable(*m_stream);
}

void H2StreamLayer::asyncWaitWritable(IoHandler handler)
{
    if (const std::shared_ptr<H2cSession> session = m_session.lock())
        session->waitWritable(m_stream, std::move(handler));
    else
        gone(std::move(handler), asio::error::connection_reset);
}

} // namespace Gantry
