#include "reverse_proxy/ReadDeadline.h"

namespace Gantry {

ReadDeadline::ReadDeadline(breviaTCPConn conn) : m_conn(std::move(conn)), m_timer(m_conn.get_executor()) {}

ReadDeadline::~ReadDeadline() { disarm(); }

void ReadDeadline::arm(std::chrono::milliseconds limit)
{
    disarm();
    if (limit.count() <= 0)
        return;
    m_timer.expires_after(limit);
    m_timer.async_wait([conn = m_conn, state = m_state, armed = m_state->generation](boost::system::error_code ec) {
        if (ec || state->generation != armed)
            return;
        state->passed = true;
        conn.close();
    });
}

void ReadDeadline::disarm()
{
    ++m_state->generation;
    m_timer.cancel();
}

} // namespace Gantry
