#pragma once

#include "postwick/SendJob_p.h"

#include <QObject>

#include <deque>
#include <memory>

namespace Email {

class SmtpSession;

// Lives on the sender's worker thread and sends the queued jobs one after the other, in order.
// Every member runs on that thread.
class SenderWorker : public QObject {
    Q_OBJECT
public:
    void enqueue(std::shared_ptr<SendJob> job);
    // Ends the session in progress and drops every job (each answers with a failed status).
    void shutdown();

private:
    void startNext();
    void finishCurrent(const Sender::SendStatus& status);

    std::deque<std::shared_ptr<SendJob>> m_queue;
    std::shared_ptr<SendJob> m_current;
};

} // namespace Email
