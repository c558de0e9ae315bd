// Request parameters: the JSON body and the URL query, decoded into one map.
#include "Calloway/gateway/Calloway.h"
#include "Calloway/rest/RestapiError.h"

#include "ferrow/Trace.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cctype>
#include <optional>

namespace Calloway {

namespace {

// A name or value of the URL query as the client wrote it: "+" stands for a blank and "%XX" for the
// byte XX, and the bytes are UTF-8. None when a "%" is not followed by two hexadecimal digits.
std::optional<QString> unescapeQuery(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    // Qt's decoder passes a bad escape through unchanged; the query is refused instead.
    for (int i = bytes.indexOf('%'); i >= 0; i = bytes.indexOf('%', i + 3)) {
        if (i + 2 >= bytes.size() || !std::isxdigit(static_cast<unsigned char>(bytes[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(bytes[i + 2])))
            return std::nullopt;
    }
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

} // namespace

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
        // Split first, decoded after: an encoded "&" or "=" belongs to the name or value.
        const std::optional<QString> name = unescapeQuery(parts.at(0));
        const std::optional<QString> value = parts.size() == 2 ? unescapeQuery(parts.at(1)) : QString();
        if (!name || !value)
            return false;
        // Inserting replaces an earlier entry of the name: the last occurrence wins.
        map.insert(*name, parts.size() == 2 ? QVariant(*value) : QVariant(QString()));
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
