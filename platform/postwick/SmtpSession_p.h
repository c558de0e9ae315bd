#pragma once

#include "postwick/Message.h"
#include "postwick/Sender.h"
#include "postwick/SmtpReplyParser_p.h"
#include "postwick/SmtpSettings_p.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QTimer>

#include <functional>

class QSslSocket;

namespace Email {

// One SMTP conversation that delivers one message, driven by the events of the thread it lives on.
// done is called exactly once, unless the session is destroyed first. After success the session
// says QUIT and deletes itself once the server has closed (or the reply time-out passed).
class SmtpSession : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const Sender::SendStatus&)>;

    SmtpSession(SmtpSettings settings, Message message, Done done, QObject* parent);
    ~SmtpSession() override;

    void start();

private:
    using ReplyHandler = void (SmtpSession::*)(const SmtpReply&);

    // Writes one command line; what names the command in error texts and never holds a secret.
    void sendCommand(const QByteArray& line, const QString& what, ReplyHandler next);
    void awaitReply(const QString& waitingFor, ReplyHandler next);
    void awaitGreeting();
    void armTimer(const QString& waitingFor);
    bool expectCode(const SmtpReply& reply, int code);

    void onConnected();
    void onEncrypted();
    void onReadyRead();
    void onDisconnected();
    void onSocketError();
    void onSslErrors(const QList<QSslError>& errors);
    void onTimeout();

    void onGreeting(const SmtpReply& reply);
    void sendEhlo();
    void onEhlo(const SmtpReply& reply);
    void onStartTls(const SmtpReply& reply);
    void authenticate();
    void authenticateLogin();
    void onAuthPlain(const SmtpReply& reply);
    void onAuthLoginStart(const SmtpReply& reply);
    void onAuthLoginUser(const SmtpReply& reply);
    void onAuthDone(const SmtpReply& reply);
    void sendMailFrom();
    void onMailFrom(const SmtpReply& reply);
    void sendNextRecipient();
    void onRecipient(const SmtpReply& reply);
    void onData(const SmtpReply& reply);
    void onDataEnd(const SmtpReply& reply);

    void fail(const QString& error);
    void succeed();
    void finish(const Sender::SendStatus& status);

    SmtpSettings m_settings;
    Message m_message;
    Done m_done;
    QSslSocket* m_socket;
    QTimer m_timer;
    SmtpReplyParser m_parser;
    ReplyHandler m_next = nullptr;
    QString m_command; // the last command sent, for error texts
    QString m_waitingFor; // what the session waits for, for error texts
    QString m_tlsError;
    QList<QByteArray> m_capabilities; // EHLO keywords with parameters, upper case
    bool m_tlsStarted = false;
    bool m_finished = false;
    int m_nextRecipient = 0;
};

} // namespace Email
