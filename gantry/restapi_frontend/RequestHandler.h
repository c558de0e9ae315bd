#pragma once

#include "interop/ClientIntf.h"
#include "restapi_frontend/FrontendError.h"
#include "restapi_frontend/HttpRequest.h"
#include "restapi_frontend/ResponseWriter.h"

#include <string>
#include <string_view>

namespace Gantry {

struct ProcessResult
{
    bool flush = false;
    MaybeError error;
};

// The type name of an answer value, as %T shows it.
std::string answerTypeName(const Answer& answer);

// One request's handler: it may parse the request, may subscribe, makes one back-end call and writes
// each answer. Used by the request's task alone.
class RequestHandler
{
public:
    virtual ~RequestHandler() = default;

    // A handler that takes its body as it arrives (an upload) says so; the connection then gives it
    // the body piece by piece before ParseHttpRequest instead of holding it in the request.
    virtual bool streamsBody() const { return false; }
    // A handler that reads nothing of the body has it dropped; a small one only.
    virtual bool readsBody() const { return true; }
    // The back end refuses a bad token before anything else of the request: such a handler's token is
    // checked before its body is read.
    virtual bool checksTokenFirst() const { return false; }
    virtual void beginBody(const HttpRequest&) {}
    virtual void bodyData(std::string_view) {}
    virtual void endBody() {}
    virtual MaybeError ParseHttpRequest(const HttpRequest&) { return std::nullopt; }
    virtual bool Subscribe() const { return false; }
    virtual ClientIntf::Call CallApi(ClientIntf& bridge, const std::string& clientAddress) = 0;
    // The default writer: a JSON text is written with a line feed and flushed; a status becomes
    // the error of its code.
    virtual ProcessResult ProcessApiResponse(const Answer& answer, ResponseWriter& w, const HttpRequest& r);
    // Called when the request ends without the back end having taken its staged files.
    virtual void abandon() {}
};

} // namespace Gantry
