#pragma once

#include "postwick/Sender.h"

#include "ferrow/Trace.h"
#include "tolvik/TlsTools.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace PostwickTest {

struct SmtpServerOptions {
    QString security = QStringLiteral("none"); // none, starttls or tls
    QString certHost = QStringLiteral("127.0.0.1");
    QString user;
    QString password;
    QStringList excludeAuth;

    static SmtpServerOptions with(const QString& security)
    {
        SmtpServerOptions options;
        options.security = security;
        return options;
    }
};

// The aiosmtpd server of smtp_test_server.py, on 127.0.0.1 and a port of its choosing, writing
// each delivered mail as JSON into a temporary directory. Stopped when destroyed.
class SmtpTestServer {
public:
    explicit SmtpTestServer(const SmtpServerOptions& options = SmtpServerOptions())
    {
        QStringList args{QStringLiteral(POSTWICK_SMTP_SERVER), QStringLiteral("--out"), m_dir.filePath("mail"),
                         QStringLiteral("--security"), options.security};
        QDir(m_dir.path()).mkpath(QStringLiteral("mail"));
        if (options.security != QLatin1String("none")) {
            const QString key = m_dir.filePath("key.pem");
            const QString cert = m_dir.filePath("cert.pem");
            if (!Tolvik::TlsTools::createSelfSignedCert(key, cert, options.certHost))
                throw std::runtime_error("could not mint the test certificate");
            args << QStringLiteral("--cert") << cert << QStringLiteral("--key") << key;
        }
        if (!options.user.isEmpty())
            args << QStringLiteral("--user") << options.user << QStringLiteral("--password") << options.password;
        for (const QString& mechanism : options.excludeAuth)
            args << QStringLiteral("--exclude-auth") << mechanism;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(POSTWICK_PYTHON3), args);
        // Bounded: the script prints its port as soon as it listens.
        QByteArray line;
        while (!line.endsWith('\n') && m_process.waitForReadyRead(20000))
            line += m_process.readLine();
        if (!line.startsWith("PORT "))
            throw std::runtime_error("the SMTP test server did not start: " + line.toStdString());
        m_port = line.mid(5).trimmed().toInt();
    }

    ~SmtpTestServer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    int port() const { return m_port; }

    // The delivered mails in order of delivery.
    std::vector<QJsonObject> mails() const
    {
        std::vector<QJsonObject> out;
        QDir dir(m_dir.filePath("mail"));
        for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error("unreadable mail record");
            out.push_back(QJsonDocument::fromJson(file.readAll()).object());
        }
        return out;
    }

    QString certificatePath() const { return m_dir.filePath("cert.pem"); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

// A sender aimed at the test server, with a short reply time-out so that stalls end quickly.
inline std::unique_ptr<Email::Sender> makeSender(const SmtpTestServer& server,
                                                 Email::Sender::EncryptionType encryption = Email::Sender::None)
{
    auto sender = std::make_unique<Email::Sender>();
    sender->setSmtpHost(QStringLiteral("127.0.0.1"));
    sender->setSmtpPort(server.port());
    sender->setEncryptionType(encryption);
    sender->setEmailSenderAddress(QStringLiteral("noreply@brevia.test"));
    sender->setEmailSenderName(QStringLiteral("Brevia Haven"));
    sender->setReplyTimeout(std::chrono::milliseconds(3000));
    return sender;
}

inline Email::Message makeMessage(const Email::Sender& sender, const QString& to, const QString& subject = QStringLiteral("Hello"),
                                  const QString& content = QStringLiteral("Body\r\n"))
{
    Email::Message message = sender.templateMessage();
    message.addRecipient(Email::Address{to, QString()}, Email::Message::To);
    message.setSubject(subject);
    message.setContent(content);
    return message;
}

// Sends and waits (bounded) for the status.
inline Email::Sender::SendStatus send(Email::Sender& sender, Email::Message message)
{
    return sender.queueMessage(std::move(message)).get(std::chrono::seconds(60));
}

// The decoded value of every header of that name, in order.
inline QStringList headerValues(const QJsonObject& mail, const QString& name, const char* list = "headers")
{
    QStringList out;
    for (const QJsonValue& header : mail.value(QLatin1String(list)).toArray())
        if (header.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            out << header.toArray().at(1).toString();
    return out;
}

inline QStringList headerNames(const QJsonObject& mail)
{
    QStringList out;
    for (const QJsonValue& header : mail.value(QLatin1String("headers")).toArray())
        out << header.toArray().at(0).toString();
    return out;
}

inline QStringList strings(const QJsonValue& value)
{
    QStringList out;
    for (const QJsonValue& v : value.toArray())
        out << v.toString();
    return out;
}

// Records every trace line while it is registered.
class TraceRecorder : public Ferrow::Trace::Filter {
public:
    bool filter(const Ferrow::Trace::Message& message) override
    {
        QMutexLocker lock(&m_mutex);
        m_text += message.text + '\n';
        return true;
    }
    QByteArray text() const
    {
        QMutexLocker lock(&m_mutex);
        return m_text;
    }

private:
    mutable QMutex m_mutex;
    QByteArray m_text;
};

} // namespace PostwickTest
