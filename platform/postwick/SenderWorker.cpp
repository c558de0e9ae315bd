#include "postwick/SenderWorker_p.h"

#include "postwick/SmtpSession_p.h"

#include <utility>

namespace Email {

void SenderWorker::enqueue(std::shared_ptr<SendJob> job)
{
    m_queue.push_back(std::move(job));
    startNext();
}

void SenderWorker::startNext()
{
    if (m_current || m_queue.empty())
        return;
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    // The session outlives its job after success to say QUIT; as a child it still ends with the worker.
    auto* session = new SmtpSession(m_current->settings, std::move(m_current->message),
                                    [this](const Sender::SendStatus& status) { finishCurrent(status); }, this);
    session->start();
}

void SenderWorker::finishCurrent(const Sender::SendStatus& status)
{
    std::shared_ptr<SendJob> job = std::exchange(m_current, nullptr);
    // The next mail starts from the event loop, after the session that called here has unwound.
    QMetaObject::invokeMethod(this, &SenderWorker::startNext, Qt::QueuedConnection);
    job->promise.setValue(Sender::SendStatus(status));
}

void SenderWorker::shutdown()
{
    qDeleteAll(findChildren<SmtpSession*>(QString(), Qt::FindDirectChildrenOnly));
    m_queue.clear();
    m_current.reset();
}

} // namespace Email
