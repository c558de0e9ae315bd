#pragma once

#include <QString>

#include <stdexcept>

namespace Korrin {

// A failed backup or restore step; carries only the message that the backup commands log.
class BackupError : public std::runtime_error {
public:
    explicit BackupError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

} // namespace Korrin
