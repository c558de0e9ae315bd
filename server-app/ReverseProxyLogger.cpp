/*
 * Forwards the messages of libGantry's reverse proxy to the Ferrow trace log, with one callback
 * per severity, all going through one helper.
 */
#include "server-app/ReverseProxyLogger_p.h"

#include "ferrow/Trace.h"

namespace BreviaServer {

namespace {

void log(Ferrow::Trace::Severity severity, const char* message)
{
    // The message is an argument, not the format, so percent signs in it print as they are; null
    // prints as empty text.
    Ferrow::Trace::traceMsg("ReverseProxy", severity, "%s", message ? message : "");
}

} // namespace

void ReverseProxyLogger::logDebug(const char* message)
{
    log(Ferrow::Trace::Debug, message);
}

void ReverseProxyLogger::logInfo(const char* message)
{
    log(Ferrow::Trace::Info, message);
}

void ReverseProxyLogger::logWarning(const char* message)
{
    log(Ferrow::Trace::Warning, message);
}

void ReverseProxyLogger::logError(const char* message)
{
    log(Ferrow::Trace::Error, message);
}

const ReverseProxyLoggerTable* ReverseProxyLogger::table()
{
    // Filled by position: error comes before warning here, unlike in the declarations.
    static constexpr ReverseProxyLoggerTable kTable{&logDebug, &logInfo, &logError, &logWarning};
    return &kTable;
}

} // namespace BreviaServer
