/*
 * Fires a callback once after an interval, driven by a QTimer or by a shared manual clock. start()
 * chooses by the clock's state at that moment, and stop() disarms whichever is in use.
 */
#include "quillon/operators/IdleTimer.h"

#include "ferrow/ThreadAffinity.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace Quillon {

struct IdleTimer::ManualClock
{
    bool on = false;
    long long now = 0;
    // Not owned: a timer must leave this list before it dies, which the destructor ensures through
    // stop().
    std::vector<IdleTimer*> armed;
};

IdleTimer::ManualClock& IdleTimer::clock()
{
    static ManualClock c;
    return c;
}

IdleTimer::IdleTimer(std::function<void()> onTimeout) : m_onTimeout(std::move(onTimeout)) {}

IdleTimer::~IdleTimer()
{
    stop();
}

void IdleTimer::start(int intervalMs)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Also takes the timer off the armed list, so that a restart cannot enter it twice.
    stop();
    m_interval = intervalMs;
    ManualClock& c = clock();
    if (c.on) {
        m_manualActive = true;
        m_deadline = c.now + intervalMs;
        c.armed.push_back(this);
        return;
    }
    if (!m_timer) {
        m_timer = std::make_unique<QTimer>();
        m_timer->setSingleShot(true);
        QObject::connect(m_timer.get(), &QTimer::timeout, [this] { m_onTimeout(); });
    }
    m_timer->start(intervalMs);
}

void IdleTimer::stop()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_timer)
        m_timer->stop();
    if (m_manualActive) {
        m_manualActive = false;
        std::vector<IdleTimer*>& armed = clock().armed;
        armed.erase(std::remove(armed.begin(), armed.end(), this), armed.end());
    }
}

bool IdleTimer::isActive() const
{
    return m_manualActive || (m_timer && m_timer->isActive());
}

void IdleTimer::setManualClock(bool manual)
{
    clock().on = manual;
}

bool IdleTimer::manualClock()
{
    return clock().on;
}

void IdleTimer::advanceManualClock(int ms)
{
    ManualClock& c = clock();
    // The whole step is added before anything fires: advancing from 0 by 1000 fires a timer due at
    // 300, and if its callback restarts it with 300, it is next due at 1300, not 600.
    c.now += ms;
    // A timeout may start, stop or destroy timers, so the earliest due timer is looked up afresh each time.
    while (true) {
        const auto due = std::min_element(c.armed.begin(), c.armed.end(),
                                          [](const IdleTimer* a, const IdleTimer* b) { return a->m_deadline < b->m_deadline; });
        if (due == c.armed.end() || (*due)->m_deadline > c.now)
            return;
        IdleTimer* timer = *due;
        // Disarmed before the callback, which may start it again; left armed, it would be found
        // due forever. The callback may also destroy the timer, so it is not used afterwards.
        timer->stop();
        timer->m_onTimeout();
    }
}

} // namespace Quillon
