/*
 * Converts audit target types to and from their stored names and renders an audit event as a JSON
 * object.
 */
#include "accounts/AuditLogEvent.h"

#include <QJsonValue>

#include <array>

namespace Korrin {

namespace {

// The index is the enum's numeric value, so the order must follow AuditEntryTarget::Type.
constexpr std::array<const char*, 6> kTypeNames{"none", "user", "group", "canvas", "folder", "server"};


} // namespace

AuditEntryTarget::Type AuditEntryTarget::parseType(const QString& text)
{
    // Starts at 1 because "none" ends up as None through the fallback anyway.
    for (size_t i = 1; i < kTypeNames.size(); ++i)
        if (text == QLatin1String(kTypeNames[i]))
            return Type(int(i));
    return Type::None;
}

QString toString(AuditEntryTarget::Type type)
{
    // The range check guards the array against integers cast to Type from outside the enum.
    const int value = int(type);
    return value >= 0 && value < int(kTypeNames.size()) ? QString::fromLatin1(kTypeNames[size_t(value)]) : QString();
}


QJsonObject AuditLogEvent::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("id"), id);
    // An id of 0 stands for no known author and is shown as null.
    json.insert(QStringLiteral("author_id"), authorId == 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(authorId));
    // Converted to UTC first, so the text ends in "Z", as in "2026-01-31T12:00:00.123Z".
    json.insert(QStringLiteral("created_at"), created.toUTC().toString(Qt::ISODateWithMs));
    json.insert(QStringLiteral("target_id"), target.id ? QJsonValue(*target.id) : QJsonValue(QJsonValue::Null));
    json.insert(QStringLiteral("target_type"), toString(target.type));
    json.insert(QStringLiteral("ip_address"),
                QString::fromUtf8(ipAddress.constData(), int(qstrnlen(ipAddress.constData(), uint(ipAddress.size())))));
    json.insert(QStringLiteral("action"), action);
    json.insert(QStringLiteral("details"), details);
    return json;
}

} // namespace Korrin
