/*
 * Starts this same executable again with a test filter, counts the acknowledgement lines it
 * prints, and kills it on request. Call start() before reading or killing.
 */
#include "support/AcknowledgingChild.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcessEnvironment>

#include <algorithm>

namespace TestSupport {

AcknowledgingChild::AcknowledgingChild(const QString& gtestFilter, const QMap<QString, QString>& variables)
    : m_filter(gtestFilter)
{
    // setProcessEnvironment() replaces the whole environment, so the variables are laid over a
    // copy of the current one; an equal name is overridden.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = variables.begin(); it != variables.end(); ++it)
        environment.insert(it.key(), it.value());
    m_process.setProcessEnvironment(environment);
}

AcknowledgingChild::~AcknowledgingChild()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool AcknowledgingChild::start(int waitMs)
{
    m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + m_filter});
    return m_process.waitForStarted(waitMs);
}

int AcknowledgingChild::readAcknowledgements(int count, int waitMs, int& highest)
{
    int seen = 0;
    // One deadline spans all waits, so unrelated output does not extend the time.
    const QDeadlineTimer deadline(waitMs);
    while (seen < count) {
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(int(deadline.remainingTime())))
            break;
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("ACK ")) {
                // "ACK 12" gives 12. The value is only ever raised, so the caller must initialise
                // it.
                highest = std::max(highest, line.mid(4).toInt());
                ++seen;
            }
        }
    }
    return seen;
}

bool AcknowledgingChild::kill(int waitMs)
{
    // The child gets no chance to flush or clean up.
    m_process.kill();
    return m_process.waitForFinished(waitMs);
}

QString AcknowledgingChild::errorString() const
{
    return m_process.errorString();
}

bool AcknowledgingChild::running() const
{
    return m_process.state() != QProcess::NotRunning;
}

QByteArray AcknowledgingChild::standardErrorTail()
{
    // Reading empties the buffer, so a second call returns only newer output.
    return m_process.readAllStandardError().right(4000);
}

} // namespace TestSupport
