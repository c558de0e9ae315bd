#include "sql/PsqlArrayText.h"

namespace Korrin {

QString PsqlArrayText::literal(const QStringList& elements)
{
    QString text = QStringLiteral("{");
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        QString element = elements[i];
        element.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        element.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        text += QLatin1Char('"') + element + QLatin1Char('"');
    }
    return text + QLatin1Char('}');
}

std::optional<QStringList> PsqlArrayText::elements(const QString& text, bool numeric)
{
    if (text.size() < 2 || text.front() != QLatin1Char('{') || text.back() != QLatin1Char('}'))
        return std::nullopt;
    const QString inner = text.mid(1, text.size() - 2);
    if (inner.isEmpty())
        return QStringList();
    if (numeric)
        return inner.split(QLatin1Char(','));
    QStringList result;
    QString current;
    bool open = false;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const QChar c = inner.at(i);
        if (!open) {
            open = c == QLatin1Char('"');
        } else if (c == QLatin1Char('\\') && i + 1 < inner.size()) {
            current += inner.at(++i);
        } else if (c == QLatin1Char('"')) {
            result.append(current);
            current.clear();
            open = false;
        } else {
            current += c;
        }
    }
    return result;
}

} // namespace Korrin
