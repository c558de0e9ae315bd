#include "assets/AssetCacheDebug.h"

#include "ferrow/Trace.h"

#include <QString>

#include <cstdarg>

namespace Korrin {

QByteArray assetCacheFunctionName(const char* function)
{
    QByteArray name(function);
    name.replace("__cdecl ", "");
    const int paren = name.indexOf('(');
    if (paren < 0)
        return name;
    const int blank = name.indexOf(' ');
    const int start = blank < 0 || blank + 1 > paren ? 0 : blank + 1;
    return name.mid(start, paren - start);
}

void assetCacheDebug(const char* function, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const QString message = QString::vasprintf(format, args);
    va_end(args);
    Ferrow::Trace::traceMsg("AssetCache", Ferrow::Trace::Debug, "%s # %s",
                            assetCacheFunctionName(function).constData(), message.toUtf8().constData());
}

} // namespace Korrin
