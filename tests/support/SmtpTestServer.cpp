/*
 * Runs a Python mail server as a child process, learns its port from the first line it prints, and
 * reads back the JSON records it leaves in a temporary directory. The constructor returns only
 * once the port is known, so a test can connect at once. The free functions pick headers and
 * strings out of those records.
 */
#include "support/SmtpTestServer.h"

#include "tolvik/TlsTools.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

namespace TestSupport {

SmtpTestServer::SmtpTestServer(const SmtpServerOptions& options)
{
    QStringList args{QStringLiteral(BREVIA_SMTP_TEST_SERVER), QStringLiteral("--out"), m_dir.filePath("mail"),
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
    // Error output goes straight to the test's own, so the port line is not mixed with it.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(BREVIA_PYTHON3), args);
    // Bounded: the script prints its port as soon as it listens.
    QByteArray line;
    // A read may bring only part of the line, so the pieces are joined until the newline. Each
    // wait lasts at most 20 seconds.
    while (!line.endsWith('\n') && m_process.waitForReadyRead(20000))
        line += m_process.readLine();
    if (!line.startsWith("PORT "))
        throw std::runtime_error("the SMTP test server did not start: " + line.toStdString());
    // "PORT 2525" and its newline give 2525: five characters are skipped and the newline is
    // trimmed.
    m_port = line.mid(5).trimmed().toInt();
}

SmtpTestServer::~SmtpTestServer()
{
    // The child sees the end of its standard input. One still running after ten seconds is killed,
    // and the last wait collects it before QProcess is destroyed.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(10000))
        m_process.kill();
    m_process.waitForFinished(5000);
}

std::vector<QJsonObject> SmtpTestServer::mails() const
{
    std::vector<QJsonObject> out;
    QDir dir(m_dir.filePath("mail"));
    // The order of delivery rests on the file names, which are sorted here.
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("unreadable mail record");
        out.push_back(QJsonDocument::fromJson(file.readAll()).object());
    }
    return out;
}

QStringList headerValues(const QJsonObject& mail, const QString& name, const char* list)
{
    QStringList out;
    // Each header is a pair of name and value. A list that the record lacks reads as an empty
    // array and gives no values.
    for (const QJsonValue& header : mail.value(QLatin1String(list)).toArray())
        if (header.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            out << header.toArray().at(1).toString();
    return out;
}

QStringList headerNames(const QJsonObject& mail)
{
    QStringList out;
    for (const QJsonValue& header : mail.value(QLatin1String("headers")).toArray())
        out << header.toArray().at(0).toString();
    return out;
}

QStringList strings(const QJsonValue& value)
{
    QStringList out;
    for (const QJsonValue& v : value.toArray())
        out << v.toString();
    return out;
}

} // namespace TestSupport
