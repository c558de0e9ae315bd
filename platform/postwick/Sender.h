#pragma once

#include "postwick/Message.h"

#include "futures/Future.h"

#include <QList>
#include <QSslError>
#include <QString>

#include <chrono>
#include <memory>

namespace Email {

class SenderWorker;

// Sends mails over SMTP from one worker thread of its own, one at a time in the order queued.
// Configure and queue from one thread; each status future completes on the worker thread. Settings
// are taken when a message is queued. Destroying the sender stops the worker at once: a mail in
// progress and every queued one complete with a failed status.
class Sender {
public:
    enum EncryptionType { None = 0, Tls = 1, StartTls = 2 };

    struct SendStatus {
        bool success = false;
        QString error; // why the send failed; empty on success
    };

    Sender();
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    void setEncryptionType(EncryptionType type);
    EncryptionType encryptionType() const;
    // Certificate errors of exactly these kinds are accepted; any other one ends the connection.
    void setIgnoredSslErrors(const QList<QSslError::SslError>& errors);
    QList<QSslError::SslError> ignoredSslErrors() const;

    void setEmailSenderName(const QString& name);
    QString emailSenderName() const;
    void setEmailSenderAddress(const QString& address);
    QString emailSenderAddress() const;

    void setSmtpHost(const QString& host);
    QString smtpHost() const;
    void setSmtpPort(int port);
    int smtpPort() const;
    // With an empty user name the sender does not authenticate.
    void setSmtpUsername(const QString& username);
    QString smtpUsername() const;
    void setSmtpPassword(const QString& password);

    // How long the sender waits for each reply of the server (and for connecting); 30 s by default.
    void setReplyTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds replyTimeout() const;

    // An empty message whose sender is the configured sender name and address.
    Message templateMessage() const;

    // Queues the mail behind the ones queued before; the future never fails, a failed send gives a
    // status with success false and the reason.
    Futures::Future<SendStatus> queueMessage(Message&& message);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace Email
