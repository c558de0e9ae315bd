#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace Email {

// One complete reply of an SMTP server: its code and the text of each line after the code.
struct SmtpReply {
    int code = 0;
    QList<QByteArray> lines;

    // The code and the lines joined by spaces, as shown in error texts.
    QString text() const
    {
        return QString::number(code) + QLatin1Char(' ') + QString::fromUtf8(lines.join(' ')).trimmed();
    }
};

} // namespace Email
