#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>

namespace TestSupport {

// A second run of this test program that executes one test, the writer of a crash test, which prints
// "ACK <n>" on standard output each time a round of its writes is durable. The crash test reads a number
// of acknowledgements, kills the child (usually in the middle of its next round) and then checks that the
// store holds at least every acknowledged round.
class AcknowledgingChild
{
public:
    // The child runs the test named by gtestFilter with these variables added to this process's
    // environment.
    AcknowledgingChild(const QString& gtestFilter, const QMap<QString, QString>& variables);
    ~AcknowledgingChild();

    bool start(int waitMs);

    // Reads lines until `count` acknowledgements arrived or waitMs passed; returns how many arrived
    // (a few more than asked when they were read at once) and raises `highest` to the largest
    // acknowledged round.
    int readAcknowledgements(int count, int waitMs, int& highest);

    // Kills the child and waits until it is gone, as after a real crash.
    bool kill(int waitMs);

    QString errorString() const;
    bool running() const;
    // The end of what the child wrote on standard error, for a failure message.
    QByteArray standardErrorTail();

private:
    QString m_filter;
    QProcess m_process;
};

} // namespace TestSupport
