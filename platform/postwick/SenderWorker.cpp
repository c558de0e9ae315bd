#include "postwick/SenderWorker_p.h"

#include "locking/ScopedLock.h"
#include "postwick/SmtpSession_p.h"

#include <QThread>

#include <openssl/crypto.h>

#include <utility>

namespace Email {

void SenderWorker::post(std::shared_ptr<SendJob> job)
{
    {
        Locking::ScopedLock lock(m_postedMutex);
        m_posted.push_back(std::move(job));
    }
    QMetaObject::invokeMethod(this, "takePosted", Qt::QueuedConnection);
}

void SenderWorker::takePosted()
{
    {
        Locking::ScopedLock lock(m_postedMutex);
        for (auto& job : m_posted)
            m_queue.push_back(std::move(job));
        m_posted.clear();
    }
    startNext();
}

void SenderWorker::dropPosted()
{
    std::deque<std::shared_ptr<SendJob>> dropped;
    Locking::ScopedLock lock(m_postedMutex);
    dropped.swap(m_posted);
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
    dropPosted();
    m_queue.clear();
    m_current.reset();
    // OpenSSL's per-thread state would otherwise be freed only after the thread is waited for.
    OPENSSL_thread_stop();
    // Deleted on this thread as it finishes, so no other thread touches the worker's state.
    deleteLater();
    thread()->quit();
}

} // namespace Email
