#include "sql/SqlTableNames.h"

#include <QHash>

namespace Korrin {

namespace {

struct PluralExceptions {
    QHash<QByteArray, QByteArray> singularToPlural;
    QHash<QByteArray, QByteArray> pluralToSingular;
};

// Filled once per process, on first use (a function-local static is initialised under a lock).
const PluralExceptions& prepareExceptions()
{
    static const PluralExceptions exceptions = [] {
        static const char* const rules[][2] = {{"canvas", "canvases"}, {"index", "indexes"}, {nullptr, nullptr}};
        PluralExceptions e;
        for (const auto& rule : rules) {
            if (!rule[0])
                break;
            e.singularToPlural.insert(rule[0], rule[1]);
            e.pluralToSingular.insert(rule[1], rule[0]);
        }
        return e;
    }();
    return exceptions;
}

QByteArray lastPart(const QByteArray& name)
{
    return name.mid(name.lastIndexOf('_') + 1);
}

// Replaces the last part of the name by the word the map gives for it; false when it has none.
bool replaceLastPart(QByteArray& name, const QHash<QByteArray, QByteArray>& map)
{
    const QByteArray last = lastPart(name);
    const auto found = map.constFind(last);
    if (found == map.constEnd())
        return false;
    name.chop(last.size());
    name += found.value();
    return true;
}

} // namespace

QByteArray SqlTableNames::toDbColumnName(const QByteArray& name)
{
    QByteArray column = name;
    column.replace('-', '_');
    return column;
}

QByteArray SqlTableNames::toDbFieldName(const QByteArray& name)
{
    QByteArray column = toDbColumnName(name);
    column.replace("\"", "\"\"");
    return '"' + column + '"';
}

void SqlTableNames::pluralize(QByteArray& name)
{
    if (!replaceLastPart(name, prepareExceptions().singularToPlural))
        name += 's';
}

void SqlTableNames::depluralize(QByteArray& name)
{
    if (!replaceLastPart(name, prepareExceptions().pluralToSingular) && name.endsWith('s'))
        name.chop(1);
}

} // namespace Korrin
