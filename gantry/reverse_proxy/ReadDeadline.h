#pragma once

#include "reverse_proxy/BreviaTCPConn.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace Gantry {

// Closes a client's connection when what it is to send does not come within a limit, so that a slow
// or silent client does not hold its connection open; the close ends the pending read with a
// failure. Runs on the connection's executor.
class ReadDeadline
{
public:
    explicit ReadDeadline(breviaTCPConn conn);
    ~ReadDeadline();

    // Closes the connection once the limit passes, unless disarmed or armed again first; a zero
    // limit never closes it.
    void arm(std::chrono::milliseconds limit);
    void disarm();
    // The connection was closed because a limit passed.
    bool passed() const { return m_state->passed; }

private:
    struct State
    {
        uint64_t generation = 0; // a wait of an earlier arming that still completes closes nothing
        bool passed = false;
    };

    breviaTCPConn m_conn;
    boost::asio::steady_timer m_timer;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace Gantry
