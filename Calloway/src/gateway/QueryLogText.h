#pragma once

#include <QByteArray>
#include <QString>

namespace Calloway {

// The query of a request as its log line shows it: the values of parameters whose names speak of a
// password, token, code or secret are written as "***", so that no secret reaches the log.
QByteArray queryLogText(const QString& query);

} // namespace Calloway
