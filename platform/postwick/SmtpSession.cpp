/*
 * Walks one mail through the SMTP dialogue as a chain of callbacks: a step writes a command and
 * names the handler of its reply in m_next, and onReadyRead runs that handler, which takes the
 * next step. The order is greeting, EHLO, optionally STARTTLS and a second EHLO, optionally
 * authentication, MAIL FROM, one RCPT TO per recipient, DATA and the mail. One timer covers
 * whichever wait is current. The chain ends in fail or succeed, which both report through finish;
 * m_finished then tells late socket and timer events that only the clean-up remains.
 */
#include "postwick/SmtpSession_p.h"

#include "postwick/MessageComposer_p.h"

#include "ferrow/Trace.h"

#include <QHostAddress>
#include <QSslSocket>

#include <algorithm>
#include <utility>

namespace Email {

SmtpSession::SmtpSession(SmtpSettings settings, Message message, Done done, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_message(std::move(message))
    , m_done(std::move(done))
    , m_socket(new QSslSocket(this))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SmtpSession::onTimeout);
    connect(m_socket, &QSslSocket::connected, this, &SmtpSession::onConnected);
    connect(m_socket, &QSslSocket::encrypted, this, &SmtpSession::onEncrypted);
    connect(m_socket, &QSslSocket::readyRead, this, &SmtpSession::onReadyRead);
    connect(m_socket, &QSslSocket::disconnected, this, &SmtpSession::onDisconnected);
    connect(m_socket, &QSslSocket::errorOccurred, this, &SmtpSession::onSocketError);
    connect(m_socket, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), this, &SmtpSession::onSslErrors);
}

SmtpSession::~SmtpSession()
{
    // Cut first, because abort can emit disconnected, and its slot would start a failure report in
    // an object that is being destroyed.
    m_socket->disconnect(this);
    m_socket->abort();
}

// A refused address is reported through done before start returns, so the caller must have its own
// state ready by then.
void SmtpSession::start()
{
    // Everything that goes into a command line is checked before the server sees any of it.
    if (!MessageComposer::isUsableAddress(m_message.sender().address))
        return fail(QStringLiteral("Invalid sender email address \"%1\"")
                        .arg(MessageComposer::cleanHeaderText(m_message.sender().address)));
    if (m_message.replyTo() && !MessageComposer::isUsableAddress(m_message.replyTo()->address))
        return fail(QStringLiteral("Invalid reply-to email address \"%1\"")
                        .arg(MessageComposer::cleanHeaderText(m_message.replyTo()->address)));
    if (m_message.allRecipients().isEmpty())
        return fail(QStringLiteral("Message has no recipient address"));
    for (const auto& recipient : m_message.allRecipients())
        if (!MessageComposer::isUsableAddress(recipient.second.address))
            return fail(QStringLiteral("Invalid recipient email address \"%1\"")
                            .arg(MessageComposer::cleanHeaderText(recipient.second.address)));

    armTimer(QStringLiteral("the connection to %1:%2").arg(m_settings.host).arg(m_settings.port));
    if (m_settings.encryption == Sender::Tls)
        m_socket->connectToHostEncrypted(m_settings.host, quint16(m_settings.port));
    else
        m_socket->connectToHost(m_settings.host, quint16(m_settings.port));
}

// Restarting the timer gives each wait the whole time-out: connecting, the TLS handshake and the
// greeting may take 30 s each by default, not together.
void SmtpSession::armTimer(const QString& waitingFor)
{
    m_waitingFor = waitingFor;
    m_timer.start(m_settings.replyTimeout);
}

void SmtpSession::sendCommand(const QByteArray& line, const QString& what, ReplyHandler next)
{
    m_socket->write(line + "\r\n");
    m_command = what;
    awaitReply(QStringLiteral("the reply to ") + what, next);
}

void SmtpSession::awaitReply(const QString& waitingFor, ReplyHandler next)
{
    m_next = next;
    armTimer(waitingFor);
}

bool SmtpSession::expectCode(const SmtpReply& reply, int code)
{
    if (reply.code == code)
        return true;
    // Both texts go in with one arg call, so a "%2" inside the first is not replaced. A refusal
    // reads like "SMTP server refused DATA: 554 No".
    fail(QStringLiteral("SMTP server refused %1: %2").arg(m_command, reply.text()));
    return false;
}

void SmtpSession::awaitGreeting()
{
    m_command = QStringLiteral("the connection");
    awaitReply(QStringLiteral("the greeting of the SMTP server"), &SmtpSession::onGreeting);
}

void SmtpSession::onConnected()
{
    if (m_settings.encryption == Sender::Tls)
        armTimer(QStringLiteral("the TLS handshake"));
    else
        awaitGreeting();
}

// With Tls the greeting is awaited only now; with StartTls it came before encryption, so the
// dialogue goes on with a new EHLO.
void SmtpSession::onEncrypted()
{
    if (m_settings.encryption == Sender::Tls)
        return awaitGreeting();
    m_tlsStarted = true;
    sendEhlo();
}

void SmtpSession::onReadyRead()
{
    const QByteArray bytes = m_socket->readAll();
    if (m_finished)
        return;
    m_parser.append(bytes);
    // The session never pipelines: every byte read here came before the next command went out,
    // so a second reply in it answers nothing.
    if (std::optional<SmtpReply> reply = m_parser.takeReply()) {
        // Emptied before the call because the handler sets the next one. While it is null, as
        // during the handshake after STARTTLS, a reply counts as unexpected.
        const ReplyHandler next = std::exchange(m_next, nullptr);
        if (!next)
            return fail(QStringLiteral("SMTP server sent an unexpected reply: %1").arg(reply->text()));
        m_timer.stop();
        (this->*next)(*reply);
        if (m_finished)
            return;
        if (std::optional<SmtpReply> surplus = m_parser.takeReply())
            return fail(QStringLiteral("SMTP server sent an unexpected reply: %1").arg(surplus->text()));
    }
    if (!m_finished && m_parser.failed())
        fail(QStringLiteral("SMTP server sent a malformed reply while waiting for %1").arg(m_waitingFor));
}

void SmtpSession::onDisconnected()
{
    if (m_finished)
        return deleteLater();
    fail(QStringLiteral("SMTP server closed the connection while waiting for %1").arg(m_waitingFor));
}

void SmtpSession::onSocketError()
{
    if (m_finished)
        return;
    // A refused certificate reaches this slot as a general handshake error; the text kept by
    // onSslErrors names the certificate errors behind it.
    if (!m_tlsError.isEmpty())
        return fail(m_tlsError);
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
        return onDisconnected();
    fail(QStringLiteral("SMTP connection to %1:%2 failed while waiting for %3: %4")
             .arg(m_settings.host)
             .arg(m_settings.port)
             .arg(m_waitingFor, m_socket->errorString()));
}

void SmtpSession::onSslErrors(const QList<QSslError>& errors)
{
    QStringList refused;
    for (const QSslError& error : errors)
        if (!m_settings.ignoredSslErrors.contains(error.error()))
            refused.append(error.errorString());
    // ignoreSslErrors without arguments accepts the whole list, so it is called only when nothing
    // was refused. If self-signed is ignored and the list holds self-signed and a host name
    // mismatch, the text names only the mismatch and the handshake fails.
    if (refused.isEmpty())
        m_socket->ignoreSslErrors();
    else
        m_tlsError = QStringLiteral("TLS certificate of the SMTP server refused: %1").arg(refused.join(QStringLiteral("; ")));
}

void SmtpSession::onTimeout()
{
    if (m_finished)
        return deleteLater();
    fail(QStringLiteral("SMTP server did not answer within %1 ms while waiting for %2")
             .arg(m_settings.replyTimeout.count())
             .arg(m_waitingFor));
}

void SmtpSession::onGreeting(const SmtpReply& reply)
{
    if (expectCode(reply, 220))
        sendEhlo();
}

void SmtpSession::sendEhlo()
{
    // The client names itself by its own address in brackets, the form SMTP allows in place of a
    // host name; an IPv6 address needs the tag in front.
    const QHostAddress local = m_socket->localAddress();
    const QByteArray literal = local.protocol() == QAbstractSocket::IPv6Protocol
                                   ? "[IPv6:" + local.toString().toLatin1() + "]"
                                   : "[" + local.toString().toLatin1() + "]";
    sendCommand("EHLO " + literal, QStringLiteral("EHLO"), &SmtpSession::onEhlo);
}

void SmtpSession::onEhlo(const SmtpReply& reply)
{
    if (!expectCode(reply, 250))
        return;
    // The first line is the server's own greeting, not a capability. The lines "hello", "StartTls"
    // and "Auth Plain Login" leave "STARTTLS" and "AUTH PLAIN LOGIN".
    m_capabilities = reply.lines.mid(1);
    for (QByteArray& capability : m_capabilities)
        capability = capability.trimmed().toUpper();
    // m_tlsStarted makes the second EHLO go on to authentication instead of asking for STARTTLS
    // again; its reply has replaced the list received before encryption.
    if (m_settings.encryption != Sender::StartTls || m_tlsStarted)
        return authenticate();
    if (!m_capabilities.contains("STARTTLS"))
        return fail(QStringLiteral("SMTP server does not offer STARTTLS"));
    sendCommand("STARTTLS", QStringLiteral("STARTTLS"), &SmtpSession::onStartTls);
}

void SmtpSession::onStartTls(const SmtpReply& reply)
{
    if (!expectCode(reply, 220))
        return;
    // Whatever came after the reply was sent before TLS and is not trusted.
    m_parser.clear();
    armTimer(QStringLiteral("the TLS handshake"));
    m_socket->startClientEncryption();
}

void SmtpSession::authenticate()
{
    if (m_settings.username.isEmpty())
        return sendMailFrom();
    QList<QByteArray> mechanisms;
    // Both prefixes are five bytes long, so "AUTH PLAIN LOGIN" gives PLAIN and LOGIN, and
    // "AUTH=LOGIN" gives LOGIN.
    for (const QByteArray& capability : m_capabilities)
        if (capability.startsWith("AUTH ") || capability.startsWith("AUTH="))
            mechanisms += capability.mid(5).split(' ');
    if (mechanisms.contains("PLAIN")) {
        // PLAIN wants an authorization identity, the user name and the password, split by zero
        // bytes; the first stays empty. Base64 keeps the zero bytes out of the command line.
        const QByteArray credentials = '\0' + m_settings.username.toUtf8() + '\0' + m_settings.password.toUtf8();
        return sendCommand("AUTH PLAIN " + credentials.toBase64(), QStringLiteral("AUTH PLAIN"), &SmtpSession::onAuthPlain);
    }
    if (mechanisms.contains("LOGIN"))
        return authenticateLogin();
    fail(QStringLiteral("SMTP server offers neither AUTH PLAIN nor AUTH LOGIN"));
}

void SmtpSession::authenticateLogin()
{
    sendCommand("AUTH LOGIN", QStringLiteral("AUTH LOGIN"), &SmtpSession::onAuthLoginStart);
}

void SmtpSession::onAuthPlain(const SmtpReply& reply)
{
    const bool loginOffered = std::any_of(m_capabilities.begin(), m_capabilities.end(), [](const QByteArray& c) {
        return (c.startsWith("AUTH ") || c.startsWith("AUTH=")) && c.mid(5).split(' ').contains("LOGIN");
    });
    // Code 504 means the mechanism is not supported, which says nothing about the credentials, so
    // LOGIN gets a try. Other failure codes, such as 535, end the send.
    if (reply.code == 504 && loginOffered)
        return authenticateLogin();
    onAuthDone(reply);
}

void SmtpSession::onAuthLoginStart(const SmtpReply& reply)
{
    if (reply.code != 334)
        return onAuthDone(reply);
    sendCommand(m_settings.username.toUtf8().toBase64(), QStringLiteral("the AUTH LOGIN user name"),
                &SmtpSession::onAuthLoginUser);
}

void SmtpSession::onAuthLoginUser(const SmtpReply& reply)
{
    if (reply.code != 334)
        return onAuthDone(reply);
    sendCommand(m_settings.password.toUtf8().toBase64(), QStringLiteral("the AUTH LOGIN password"),
                &SmtpSession::onAuthDone);
}

void SmtpSession::onAuthDone(const SmtpReply& reply)
{
    if (reply.code != 235)
        return fail(QStringLiteral("SMTP authentication failed: %1").arg(reply.text()));
    sendMailFrom();
}

void SmtpSession::sendMailFrom()
{
    const QByteArray address = m_message.sender().address.toLatin1();
    sendCommand("MAIL FROM:<" + address + ">", QStringLiteral("MAIL FROM:<%1>").arg(QString::fromLatin1(address)),
                &SmtpSession::onMailFrom);
}

void SmtpSession::onMailFrom(const SmtpReply& reply)
{
    if (expectCode(reply, 250))
        sendNextRecipient();
}

// Handles one recipient per call, and an accepted one leads back here: two recipients give RCPT
// TO, RCPT TO, DATA. One refusal ends the whole send before DATA, so the mail never goes to only
// some of them.
void SmtpSession::sendNextRecipient()
{
    const auto& recipients = m_message.allRecipients();
    if (m_nextRecipient == recipients.size())
        return sendCommand("DATA", QStringLiteral("DATA"), &SmtpSession::onData);
    const QByteArray address = recipients[m_nextRecipient++].second.address.toLatin1();
    sendCommand("RCPT TO:<" + address + ">", QStringLiteral("RCPT TO:<%1>").arg(QString::fromLatin1(address)),
                &SmtpSession::onRecipient);
}

void SmtpSession::onRecipient(const SmtpReply& reply)
{
    // 251 also accepts: the server forwards the mail for a user who is not local. It is tested
    // first, as expectCode would fail the session on it.
    if (reply.code == 251 || expectCode(reply, 250))
        sendNextRecipient();
}

void SmtpSession::onData(const SmtpReply& reply)
{
    if (!expectCode(reply, 354))
        return;
    const QByteArray mail = MessageComposer::compose(m_message, QDateTime::currentDateTimeUtc(),
                                                     MessageComposer::makeMessageId(m_message.sender().address));
    // Written without sendCommand, which would add a line end. The closing dot has to be in what
    // dotStuff returns, as nothing here adds it.
    m_socket->write(MessageComposer::dotStuff(mail));
    m_command = QStringLiteral("the message");
    awaitReply(QStringLiteral("the reply to the end of DATA"), &SmtpSession::onDataEnd);
}

void SmtpSession::onDataEnd(const SmtpReply& reply)
{
    if (expectCode(reply, 250))
        succeed();
}

// The first failure wins. Signals are cut before abort, whose disconnected would otherwise lead
// back in here, and deletion is deferred because callers such as onReadyRead still read members
// afterwards.
void SmtpSession::fail(const QString& error)
{
    if (m_finished)
        return;
    m_timer.stop();
    Ferrow::Trace::warning("SmtpSession::fail # %s", qPrintable(error));
    m_socket->disconnect(this);
    m_socket->abort();
    finish({false, error});
    deleteLater();
}

void SmtpSession::succeed()
{
    // Reported before QUIT, as the 250 after the mail already settles the result. This also sets
    // m_finished, so a disconnect during the next calls is not taken for a failure.
    finish({true, QString()});
    m_socket->write("QUIT\r\n");
    m_socket->disconnectFromHost();
    m_timer.start(m_settings.replyTimeout);
}

void SmtpSession::finish(const Sender::SendStatus& status)
{
    m_finished = true;
    if (Done done = std::exchange(m_done, nullptr))
        done(status);
}

} // namespace Email
