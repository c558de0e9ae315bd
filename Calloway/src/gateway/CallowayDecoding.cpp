// Request parameters: the JSON body and the URL query, decoded into one map.
#include "Calloway/gateway/Calloway.h"
#include "Calloway/gateway/RestapiError.h"

#include "ferrow/Trace.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace Calloway {

bool Calloway::jsonToVariantMap(const QString& json, QVariantMap& map)
{
    if (json.isEmpty())
        return true;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (document.isNull()) {
        Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error,
                                "jsonToVariantMap received buffer (size of %d) with invalid JSON Parsing error: %s",
                                int(json.size()), error.errorString().toUtf8().constData());
        return false;
    }
    if (!document.isObject()) {
        Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error, "jsonToVariantMap received JSON is not an object");
        return false;
    }
    map = document.object().toVariantMap();
    return true;
}

bool Calloway::queryToVariantMap(const QString& query, QVariantMap& map)
{
    if (query.isEmpty())
        return true;
    const QStringList pieces = query.split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        const QStringList parts = piece.split(QLatin1Char('='), Qt::SkipEmptyParts);
        if (parts.isEmpty() || parts.size() > 2)
            return false;
        // Inserting replaces an earlier entry of the name: the last occurrence wins.
        map.insert(parts.at(0), parts.size() == 2 ? QVariant(parts.at(1)) : QVariant(QString()));
    }
    return true;
}

QVariantMap Calloway::requestParameters(const QString& params, const QString& query)
{
    QVariantMap map;
    if (!jsonToVariantMap(params, map))
        throw RestapiError(QStringLiteral("Invalid JSON"), GCI_BAD_REQUEST);
    if (!queryToVariantMap(query, map))
        throw RestapiError(QStringLiteral("Invalid query string"), GCI_BAD_REQUEST);
    return map;
}

} // namespace Calloway
