#pragma once

#include "locking/Mutex.h"
#include "postwick/SendJob_p.h"

#include <QObject>

#include <deque>
#include <memory>

namespace Email {

// Lives on the sender's worker thread and sends the queued jobs one after the other, in order.
// post may be called from any thread; every other member runs on the worker thread.
class SenderWorker : public QObject {
    Q_OBJECT
public:
    // Hands the job over under the mutex and wakes the worker.
    void post(std::shared_ptr<SendJob> job);
    // Ends the session in progress, drops every job (each answers with a failed status), deletes
    // the worker and ends its thread.
    Q_INVOKABLE void shutdown();

private:
    Q_INVOKABLE void takePosted();
    void dropPosted();
    void startNext();
    void finishCurrent(const Sender::SendStatus& status);

    Locking::Mutex m_postedMutex;
    std::deque<std::shared_ptr<SendJob>> m_posted LOCKING_GUARDED_BY(m_postedMutex); // guarded by m_postedMutex
    std::deque<std::shared_ptr<SendJob>> m_queue;
    std::shared_ptr<SendJob> m_current;
};

} // namespace Email
