#pragma once

#include "postwick/Sender.h"

#include <QList>
#include <QSslError>
#include <QString>

#include <chrono>

namespace Email {

// The connection settings of one send, copied from the sender when the message is queued.
struct SmtpSettings {
    QString host;
    int port = 25;
    QString username;
    QString password;
    Sender::EncryptionType encryption = Sender::None;
    QList<QSslError::SslError> ignoredSslErrors;
    std::chrono::milliseconds replyTimeout{30000};
};

} // namespace Email
