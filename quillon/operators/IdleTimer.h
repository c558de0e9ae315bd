#pragma once

#include <functional>
#include <memory>

class QTimer;

namespace Quillon {

// A single-shot timer that a server-side operator restarts on activity. It runs on a Qt timer, or,
// once a test has switched the process to the manual clock, on the time that test advances, so that
// long idle delays can be tested without waiting. Qt main thread only.
class IdleTimer
{
public:
    explicit IdleTimer(std::function<void()> onTimeout);
    ~IdleTimer();
    IdleTimer(const IdleTimer&) = delete;
    IdleTimer& operator=(const IdleTimer&) = delete;

    // Stops the timer and starts it again, to fire once after intervalMs.
    void start(int intervalMs);
    void stop();
    bool isActive() const;
    int interval() const { return m_interval; }

    // Timers started while the manual clock is on count its time instead of the Qt event loop's.
    static void setManualClock(bool manual);
    static bool manualClock();
    // Moves the manual clock on and fires, in deadline order, every timer whose time has come.
    static void advanceManualClock(int ms);

private:
    struct ManualClock;
    static ManualClock& clock();

    std::function<void()> m_onTimeout;
    std::unique_ptr<QTimer> m_timer;
    int m_interval = 0;
    bool m_manualActive = false;
    long long m_deadline = 0;
};

} // namespace Quillon
