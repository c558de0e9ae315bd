#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

namespace TestSupport {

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
    explicit SmtpTestServer(const SmtpServerOptions& options = SmtpServerOptions());
    ~SmtpTestServer();
    SmtpTestServer(const SmtpTestServer&) = delete;
    SmtpTestServer& operator=(const SmtpTestServer&) = delete;

    int port() const { return m_port; }
    // The delivered mails in order of delivery.
    std::vector<QJsonObject> mails() const;
    QString certificatePath() const { return m_dir.filePath("cert.pem"); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

// The decoded value of every header of that name, in order ("headers" or another list of the record).
QStringList headerValues(const QJsonObject& mail, const QString& name, const char* list = "headers");
QStringList headerNames(const QJsonObject& mail);
QStringList strings(const QJsonValue& value);

} // namespace TestSupport
