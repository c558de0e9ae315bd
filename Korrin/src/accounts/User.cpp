#include "accounts/User.h"

#include <QSqlQuery>
#include <QVariant>

#include <stdexcept>

namespace Korrin {

namespace {

QDateTime utcDateTime(const QVariant& value)
{
    QDateTime time = value.toDateTime();
    time.setTimeSpec(Qt::UTC);
    return time;
}

} // namespace

bool operator==(const User& a, const User& b)
{
    return a.id == b.id && a.fullName == b.fullName && a.email == b.email && a.password == b.password &&
           a.admin == b.admin && a.blocked == b.blocked && a.needEmailConfirmation == b.needEmailConfirmation &&
           a.approved == b.approved && a.created == b.created && a.lastLogin == b.lastLogin && a.groups == b.groups;
}

QStringList parsePasswordHistory(const QString& text)
{
    if (text.isEmpty())
        return {};
    if (!text.startsWith(QLatin1Char('{')) || !text.endsWith(QLatin1Char('}')) || text.size() < 2)
        throw std::logic_error("Malformed SQL text array.Expecting curly brackets at both ends.");
    const QString inner = text.mid(1, text.size() - 2);
    if (inner.isEmpty())
        return {};
    return inner.split(QLatin1Char(','));
}

void fillUserFields(User& user, const QSqlQuery& query)
{
    user.id = query.value(0).toInt();
    user.fullName = query.value(1).toString();
    user.email = query.value(2).toString();
    user.password.clear();
    user.password.set(query.value(3).toString());
    user.admin = query.value(4).toBool();
    user.blocked = query.value(5).toBool();
    user.needEmailConfirmation = query.value(6).toBool();
    user.approved = query.value(7).toBool();
    user.created = utcDateTime(query.value(8));
    user.lastLogin = utcDateTime(query.value(9));
    user.passwordHistory = parsePasswordHistory(query.value(10).toString());
    user.passwordTimestamp = utcDateTime(query.value(11));
}

} // namespace Korrin
