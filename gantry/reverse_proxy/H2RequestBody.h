#pragma once

#include "reverse_proxy/H2cSession.h"
#include "reverse_proxy/RequestBody.h"

#include <chrono>
#include <memory>
#include <optional>

namespace Gantry {

// The body of one stream's request: its DATA as the client sends it. Reading opens the stream's
// window by what was read, so the client sends no more than the handler takes.
class H2RequestBody : public RequestBody
{
public:
    H2RequestBody(std::weak_ptr<H2cSession> session, std::shared_ptr<H2cSession::Stream> stream);

    boost::asio::awaitable<Read> read(boost::asio::mutable_buffer into) override;
    bool done() const override;
    bool expectsContinue() const override;
    boost::asio::awaitable<boost::system::error_code> letContinue() override;
    // Other interim answers are not passed on over HTTP/2.
    boost::asio::awaitable<boost::system::error_code> relayInterim(std::string) override;
    boost::asio::awaitable<void> beginAnswer() override;
    void watchClient(Gone gone) override;
    void stopWatching() override;
    bool clientGone() const override;

private:
    // The average a body must keep up once its grace has passed, in bytes a second.
    static constexpr uint64_t kMinRate = 1024;

    // How much longer the handler may wait for the body's next bytes; none without a minimum rate.
    std::optional<std::chrono::milliseconds> readAllowance(std::chrono::seconds grace) const;

    std::weak_ptr<H2cSession> m_session;
    std::shared_ptr<H2cSession::Stream> m_stream;
};

} // namespace Gantry
