#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdint>

namespace Korrin {

// The process-wide counters of the PostgreSQL store, shared by every store object.
struct DocumentStoragePSQLCounters {
    static std::atomic<uint32_t> documentAdditions;
    static std::atomic<uint32_t> nodeAdditions;
    static std::atomic<uint32_t> documentLoads;
};

// An id or name bound as text; a null byte string is a NULL text.
inline QVariant psqlText(const QByteArray& bytes)
{
    return bytes.isNull() ? QVariant(QVariant::String) : QVariant(QString::fromUtf8(bytes));
}

} // namespace Korrin
