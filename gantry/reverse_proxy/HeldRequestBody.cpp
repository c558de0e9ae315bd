/*
 * Serves a request body from a string in memory: read() copies out the next piece and moves
 * m_taken past it, while the calls that concern the client succeed at once and do nothing.
 */
#include "reverse_proxy/HeldRequestBody.h"

#include <algorithm>
#include <cstring>

namespace Gantry {

using boost::system::error_code;

boost::asio::awaitable<RequestBody::Read> HeldRequestBody::read(boost::asio::mutable_buffer into)
{
    // With 10 bytes held and room for 4, successive reads give 4, 4, 2 and then 0.
    const size_t n = std::min(into.size(), m_bytes.size() - m_taken);
    std::memcpy(into.data(), m_bytes.data() + m_taken, n);
    m_taken += n;
    co_return Read{error_code(), n};
}

boost::asio::awaitable<error_code> HeldRequestBody::letContinue()
{
    co_return error_code();
}

boost::asio::awaitable<error_code> HeldRequestBody::relayInterim(std::string)
{
    co_return error_code();
}

boost::asio::awaitable<void> HeldRequestBody::beginAnswer()
{
    co_return;
}

} // namespace Gantry
