/*
 * Loads expected JSON from the fixture directory and lists how a second value departs from it, as
 * text lines a failing test can print. The comparison walks both values together and calls itself
 * for object members and array elements, lengthening the path at each level. An empty list
 * therefore means that no difference was found.
 */
#include "JsonFixtures.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace MigrationTest {

QJsonObject fixture(const QString& name)
{
    QFile file(QStringLiteral(BREVIA_MIGRATION_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QStringList differences(const QJsonValue& expected, const QJsonValue& actual, const QString& path)
{
    const auto line = [&](const QString& what) {
        return QStringLiteral("%1: %2").arg(path.isEmpty() ? QStringLiteral("(top)") : path, what);
    };
    // Has to come first: the branches below look only at the kind of expected. A string in place
    // of a number ends here as "type 3 instead of 2".
    if (expected.type() != actual.type())
        return {line(QStringLiteral("type %1 instead of %2").arg(actual.type()).arg(expected.type()))};
    QStringList lines;
    if (expected.isObject()) {
        const QJsonObject e = expected.toObject();
        const QJsonObject a = actual.toObject();
        for (auto it = e.begin(); it != e.end(); ++it) {
            const QString member = path.isEmpty() ? it.key() : path + QLatin1Char('.') + it.key();
            if (!a.contains(it.key()))
                lines << QStringLiteral("%1: missing").arg(member);
            else
                lines << differences(it.value(), a.value(it.key()), member);
        }
        for (auto it = a.begin(); it != a.end(); ++it) {
            if (!e.contains(it.key()))
                lines << QStringLiteral("%1: unexpected member").arg(path + QLatin1Char('.') + it.key());
        }
    } else if (expected.isArray()) {
        const QJsonArray e = expected.toArray();
        const QJsonArray a = actual.toArray();
        if (e.size() != a.size())
            lines << line(QStringLiteral("%1 elements instead of %2").arg(a.size()).arg(e.size()));
        // Elements that both arrays have are compared even when the sizes differ, so sizes 3 and 2
        // give the size line plus any differences at 0 and 1.
        for (int i = 0; i < std::min(e.size(), a.size()); ++i)
            lines << differences(e.at(i), a.at(i), QStringLiteral("%1[%2]").arg(path).arg(i));
    } else if (expected != actual) {
        // QJsonDocument takes only an object or an array at its top, hence the wrapping array; an
        // actual 5 against an expected 6 reads "[5] instead of [6]".
        lines << line(QStringLiteral("%1 instead of %2")
                          .arg(QString::fromUtf8(QJsonDocument(QJsonArray{actual}).toJson(QJsonDocument::Compact)),
                               QString::fromUtf8(QJsonDocument(QJsonArray{expected}).toJson(QJsonDocument::Compact))));
    }
    return lines;
}

} // namespace MigrationTest
