/*
 * Answers each read from one source, the remaining stored bytes or the connection underneath, so a
 * read may return fewer bytes than the buffer holds.
 */
#include "reverse_proxy/ReplayConn.h"

#include <boost/asio/append.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstring>

namespace Gantry {

void replayConn::asyncReadSome(boost::asio::mutable_buffer buffer, IoHandler handler)
{
    if (m_replayed < m_head.size() && buffer.size() > 0) {
        const size_t n = std::min(buffer.size(), m_head.size() - m_replayed);
        std::memcpy(buffer.data(), m_head.data() + m_replayed, n);
        m_replayed += n;
        // Posted rather than called directly, so the handler never runs inside the call that
        // started the read.
        boost::asio::post(m_below.get_executor(),
                          boost::asio::append(std::move(handler), boost::system::error_code(), n));
        return;
    }
    m_below.async_read_some(buffer, std::move(handler));
}

void replayConn::asyncWriteSome(boost::asio::const_buffer buffer, IoHandler handler)
{
    m_below.async_write_some(buffer, std::move(handler));
}

} // namespace Gantry
