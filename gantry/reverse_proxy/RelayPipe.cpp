#include "reverse_proxy/RelayPipe.h"

#include "locking/Mutex.h"
#include "locking/ScopedLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace Gantry {

namespace {

// Idle pipes kept for the next burst; more than this are closed.
constexpr size_t kPoolSize = 64;

struct Pool
{
    Locking::Mutex mutex; // guards the idle pipes' descriptors
    std::vector<std::pair<int, int>> idle LOCKING_GUARDED_BY(mutex);
};

Pool& pool()
{
    static Pool* instance = new Pool; // never destroyed: relays may hand pipes back until the process ends
    return *instance;
}

} // namespace

RelayPipe::~RelayPipe()
{
    discard();
}

RelayPipe::RelayPipe(RelayPipe&& other) noexcept
{
    std::swap(m_fds, other.m_fds);
}

RelayPipe& RelayPipe::operator=(RelayPipe&& other) noexcept
{
    if (this != &other) {
        discard();
        std::swap(m_fds, other.m_fds);
    }
    return *this;
}

RelayPipe RelayPipe::take()
{
    RelayPipe pipe;
    {
        Pool& p = pool();
        Locking::ScopedLock lock(p.mutex);
        if (!p.idle.empty()) {
            std::tie(pipe.m_fds[0], pipe.m_fds[1]) = p.idle.back();
            p.idle.pop_back();
            return pipe;
        }
    }
    if (::pipe2(pipe.m_fds, O_NONBLOCK | O_CLOEXEC) != 0)
        pipe.m_fds[0] = pipe.m_fds[1] = -1;
    return pipe;
}

void RelayPipe::giveBack()
{
    if (m_fds[0] < 0)
        return;
    Pool& p = pool();
    {
        Locking::ScopedLock lock(p.mutex);
        if (p.idle.size() < kPoolSize) {
            p.idle.emplace_back(m_fds[0], m_fds[1]);
            m_fds[0] = m_fds[1] = -1;
            return;
        }
    }
    discard();
}

void RelayPipe::discard()
{
    if (m_fds[0] < 0)
        return;
    ::close(m_fds[0]);
    ::close(m_fds[1]);
    m_fds[0] = m_fds[1] = -1;
}

} // namespace Gantry
