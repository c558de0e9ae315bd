#pragma once

#include "Calloway/gateway/Calloway.h"

#include <QString>
#include <QVariantMap>

// A request's parameter map as the back end decodes it: from a JSON body, or from a query when the
// text starts with '?' (whose values are always text).
inline QVariantMap bodyParams(const QString& text)
{
    QVariantMap map;
    if (text.startsWith(QLatin1Char('?')))
        Calloway::Calloway::queryToVariantMap(text.mid(1), map);
    else
        Calloway::Calloway::jsonToVariantMap(text, map);
    return map;
}
