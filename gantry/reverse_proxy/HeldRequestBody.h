#pragma once

#include "reverse_proxy/RequestBody.h"

#include <string>

namespace Gantry {

// A body the proxy holds already: the gateway's calls, read whole before they are forwarded, and a
// body sent once more after a kept-alive connection turned out closed.
class HeldRequestBody : public RequestBody
{
public:
    explicit HeldRequestBody(std::string bytes) : m_bytes(std::move(bytes)) {}

    boost::asio::awaitable<Read> read(boost::asio::mutable_buffer into) override;
    bool done() const override { return m_taken == m_bytes.size(); }
    bool expectsContinue() const override { return false; }
    boost::asio::awaitable<boost::system::error_code> letContinue() override;
    boost::asio::awaitable<boost::system::error_code> relayInterim(std::string) override;
    boost::asio::awaitable<void> beginAnswer() override;
    void watchClient(Gone) override {}
    void stopWatching() override {}

private:
    std::string m_bytes;
    size_t m_taken = 0;
};

} // namespace Gantry
