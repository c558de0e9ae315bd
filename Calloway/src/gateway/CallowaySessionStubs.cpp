// The session operations until they are built: each answers "Not implemented".
#include "Calloway/gateway/Calloway.h"

namespace Calloway {

void Calloway::login(Request request, QString)
{
    sendErrorStatus(request.requestId, GCI_NOT_IMPLEMENTED, QStringLiteral("Not implemented"));
}

void Calloway::samlLogin(Request request, QString)
{
    sendErrorStatus(request.requestId, GCI_NOT_IMPLEMENTED, QStringLiteral("Not implemented"));
}

void Calloway::logout(Request request, QString)
{
    sendErrorStatus(request.requestId, GCI_NOT_IMPLEMENTED, QStringLiteral("Not implemented"));
}

} // namespace Calloway
