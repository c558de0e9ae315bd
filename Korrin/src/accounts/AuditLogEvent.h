#pragma once

#include "accounts/AuditEntryTarget.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace Korrin {

// One audit entry as read back.
struct AuditLogEvent {
    int id = 0;
    int authorId = 0; // 0 when the entry has no author
    QByteArray ipAddress;
    QDateTime created;
    AuditEntryTarget target;
    QString action;
    QString details; // the details JSON text as stored

    QJsonObject toJson() const;
};

} // namespace Korrin
