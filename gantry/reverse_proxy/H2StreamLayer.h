#pragma once

#include "reverse_proxy/H2cSession.h"
#include "reverse_proxy/StreamLayer.h"

#include <memory>

namespace Gantry {

// The stream layer that a stream's handler reads and writes: reading gives the end at once (the
// request's body came with it), writing hands the answer to the session, as far as the stream's
// room lets it; a wait for room ends once the stream takes more of its answer.
class H2StreamLayer : public StreamLayer
{
public:
    H2StreamLayer(std::weak_ptr<H2cSession> session, std::shared_ptr<H2cSession::Stream> stream,
                  boost::asio::any_io_executor executor);

    boost::asio::any_io_executor executor() override { return m_executor; }
    void asyncReadSome(boost::asio::mutable_buffer, IoHandler handler) override;
    void asyncWriteSome(boost::asio::const_buffer buffer, IoHandler handler) override;
    bool writable() const override;
    void asyncWaitWritable(IoHandler handler) override;

private:
    // Fails the handler: the session has gone.
    void gone(IoHandler handler, boost::system::error_code error);

    std::weak_ptr<H2cSession> m_session;
    std::shared_ptr<H2cSession::Stream> m_stream;
    boost::asio::any_io_executor m_executor;
};

} // namespace Gantry
