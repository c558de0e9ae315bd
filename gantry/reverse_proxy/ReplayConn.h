#pragma once

#include "reverse_proxy/BreviaTCPConn.h"
#include "reverse_proxy/StreamLayer.h"

#include <string>
#include <string_view>

namespace Gantry {

// A layer whose first bytes were already read: it serves the peeked head from memory, then reads
// straight from the layer below. Writes go to the layer below.
class replayConn : public StreamLayer
{
public:
    replayConn(breviaTCPConn below, std::string head) : m_below(std::move(below)), m_head(std::move(head)) {}

    const std::string& head() const { return m_head; }
    // The part of the head not yet handed to a reader: what a relay that bypasses this layer still owes.
    std::string_view unreplayed() const { return std::string_view(m_head).substr(m_replayed); }

    boost::asio::any_io_executor executor() override { return m_below.get_executor(); }
    void asyncReadSome(boost::asio::mutable_buffer buffer, IoHandler handler) override;
    void asyncWriteSome(boost::asio::const_buffer buffer, IoHandler handler) override;

private:
    breviaTCPConn m_below;
    std::string m_head;
    size_t m_replayed = 0;
};

} // namespace Gantry
