/*
 * Splits the query at ampersands, masks the values of matching names and joins the pieces in their
 * old order.
 */
#include "Calloway/gateway/QueryLogText.h"

#include <QStringList>

namespace Calloway {

namespace {

bool isSecretName(const QString& name)
{
    static const char* const kWords[] = {"password", "token", "code", "secret"};
    for (const char* word : kWords) {
        if (name.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

QByteArray queryLogText(const QString& query)
{
    QStringList pieces = query.split(QLatin1Char('&'));
    for (QString& piece : pieces) {
        const int equals = piece.indexOf(QLatin1Char('='));
        // The first equals sign ends the name, so authCode=a=b becomes authCode=***. Names match
        // on any part, so barcode=7 is masked too.
        if (equals > 0 && isSecretName(piece.left(equals)))
            piece = piece.left(equals + 1) + QStringLiteral("***");
    }
    return pieces.join(QLatin1Char('&')).toUtf8();
}

} // namespace Calloway
