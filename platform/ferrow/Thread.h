#pragma once

#include "ferrow/NotCopyable.h"

#include <QString>

#include <memory>

namespace Ferrow {

// A named thread whose body is the virtual childLoop(). It may be started again once it ended.
// Subclasses must make childLoop return and wait() before they are destroyed.
class Thread : Patterns::NotCopyable {
public:
    explicit Thread(const QString& name);
    virtual ~Thread();

    const QString& name() const;
    // Starts childLoop on a new thread; false when the thread is already running.
    bool start();
    // Waits until childLoop has returned; ms = 0 waits for ever. True when the thread has ended
    // (or never ran). Must not be called from the thread itself.
    bool wait(unsigned long ms = 0);
    bool isRunning() const;
    // True when called on this object's thread.
    bool isCurrentThread() const;

protected:
    virtual void childLoop() = 0;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace Ferrow
