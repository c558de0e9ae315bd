/*
 * Holds the mail settings on the caller's side and hands finished jobs to a worker on a thread of
 * its own. The setters and getters touch only Impl, without a lock, which works because the worker
 * never reads Impl's settings: queueMessage copies them into the job it posts. The constructor
 * starts the thread; the destructor asks the worker to shut down and waits for the thread to end.
 */
#include "postwick/Sender.h"

#include "postwick/SendJob_p.h"
#include "postwick/SenderWorker_p.h"

#include <QSslSocket>
#include <QThread>


namespace Email {

struct Sender::Impl {
    SmtpSettings settings;
    QString senderName;
    QString senderAddress;
    QThread thread;
    SenderWorker* worker = nullptr; // deletes itself on its thread at shutdown
};

Sender::Sender() : d(std::make_unique<Impl>())
{
    // Qt's one-time TLS set-up (library load, system certificates) runs here, not racing on the worker.
    QSslSocket::supportsSsl();
    d->thread.setObjectName(QStringLiteral("EmailSender"));
    // Created without a parent, as moveToThread refuses an object that has one. After the move its
    // queued calls run in that thread's event loop.
    d->worker = new SenderWorker;
    d->worker->moveToThread(&d->thread);
    d->thread.start();
}

Sender::~Sender()
{
    // Queued behind every wake-up already posted; jobs posted but not yet taken are dropped too.
    QMetaObject::invokeMethod(d->worker, "shutdown", Qt::QueuedConnection);
    // Impl goes only after this wait: destroying a QThread that is still running aborts the
    // program.
    d->thread.wait();
}

void Sender::setEncryptionType(EncryptionType type)
{
    d->settings.encryption = type;
}

Sender::EncryptionType Sender::encryptionType() const
{
    return d->settings.encryption;
}

void Sender::setIgnoredSslErrors(const QList<QSslError::SslError>& errors)
{
    d->settings.ignoredSslErrors = errors;
}

QList<QSslError::SslError> Sender::ignoredSslErrors() const
{
    return d->settings.ignoredSslErrors;
}

void Sender::setEmailSenderName(const QString& name)
{
    d->senderName = name;
}

QString Sender::emailSenderName() const
{
    return d->senderName;
}

void Sender::setEmailSenderAddress(const QString& address)
{
    d->senderAddress = address;
}

QString Sender::emailSenderAddress() const
{
    return d->senderAddress;
}

void Sender::setSmtpHost(const QString& host)
{
    d->settings.host = host;
}

QString Sender::smtpHost() const
{
    return d->settings.host;
}

void Sender::setSmtpPort(int port)
{
    d->settings.port = port;
}

int Sender::smtpPort() const
{
    return d->settings.port;
}

void Sender::setSmtpUsername(const QString& username)
{
    d->settings.username = username;
}

QString Sender::smtpUsername() const
{
    return d->settings.username;
}

void Sender::setSmtpPassword(const QString& password)
{
    d->settings.password = password;
}

void Sender::setReplyTimeout(std::chrono::milliseconds timeout)
{
    d->settings.replyTimeout = timeout;
}

std::chrono::milliseconds Sender::replyTimeout() const
{
    return d->settings.replyTimeout;
}

Message Sender::templateMessage() const
{
    Message message;
    message.setSender(Address{d->senderAddress, d->senderName});
    return message;
}

Futures::Future<Sender::SendStatus> Sender::queueMessage(Message&& message)
{
    auto job = std::make_shared<SendJob>();
    job->message = std::move(message);
    job->settings = d->settings;
    // The future is taken before post, since the job pointer is moved away there and the worker
    // may complete the promise at once.
    Futures::Future<SendStatus> status = job->promise.getFuture();
    d->worker->post(std::move(job));
    return status;
}

} // namespace Email
