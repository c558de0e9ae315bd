#pragma once

#include <cstddef>

namespace Gantry {

// A pipe that one direction of a plain sync relay moves bytes through with splice(2), held only while
// bytes are in it. Empty pipes go back to a small process-wide pool, so an idle relayed connection
// holds no pipe and the relays together stay far below the per-user pipe limits.
class RelayPipe
{
public:
    // Bytes a pipe holds at most, as the kernel gives it (fewer pages once the user is past the soft limit).
    static constexpr size_t kCapacity = 64 * 1024;

    RelayPipe() = default;
    ~RelayPipe();
    RelayPipe(RelayPipe&& other) noexcept;
    RelayPipe& operator=(RelayPipe&& other) noexcept;
    RelayPipe(const RelayPipe&) = delete;
    RelayPipe& operator=(const RelayPipe&) = delete;

    // A pipe from the pool or a new one; an empty handle when the process is out of descriptors.
    static RelayPipe take();

    explicit operator bool() const { return m_fds[0] >= 0; }
    int readEnd() const { return m_fds[0]; }
    int writeEnd() const { return m_fds[1]; }

    // Hands an empty pipe back to the pool (or closes it when the pool is full); the handle is empty after.
    void giveBack();
    // Closes the pipe with whatever it holds.
    void discard();

private:
    int m_fds[2] = {-1, -1};
};

} // namespace Gantry
