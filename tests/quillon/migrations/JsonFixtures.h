#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace MigrationTest {

// A JSON object of tests/quillon/migrations/data; an empty object when the file is missing or broken,
// which fails the caller's comparison.
QJsonObject fixture(const QString& name);

// Every place where actual differs from expected, one line each with its path ("nodes[2].attributes[0]
// .value"): missing and extra members, other kinds of value, other texts and numbers.
QStringList differences(const QJsonValue& expected, const QJsonValue& actual, const QString& path = QString());

} // namespace MigrationTest
