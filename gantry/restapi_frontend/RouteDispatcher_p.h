#pragma once

#include "interop/ClientLogger.h"
#include "interop/FormatArg.h"
#include "restapi_frontend/ApiHandler.h"
#include "restapi_frontend/Mux.h"

#include <string>
#include <string_view>
#include <vector>

namespace Gantry::Routes::detail {


using K = FrontendError::Kind;
using Op = ApiCall::Op;
using P = ApiCall::Parser;
using Q = ApiCall::QueryMode;
using S = ApiCall::Sub;
using Pieces = std::vector<std::string>;

FrontendError bad(std::string_view pattern, std::initializer_list<FormatArg> args = {});
Mux::Route run(ApiCall call);
ApiCall doc(Op op, P parser, FxDocumentType type, std::string id, Q q, std::string fixed, S sub);
ApiCall elem(Op op, P parser, FxDocumentType type, std::string docId, FxElementType kind, std::string id, Q q,
             std::string fixed, S sub);

// The element kinds of a canvas, by their path segment.
struct WidgetKind
{
    std::string_view segment;
    FxElementType type;
    std::string_view display; // empty: the route writes no line (connectors) or has no changes
    std::string_view listLine;
    std::string_view itemLine;
    bool upload;
    bool download;
    bool changes; // create, patch and delete routes
    bool annotations; // may carry annotations
};

const WidgetKind* widgetKind(std::string_view segment);
bool annotatable(std::string_view segment);

// Routes one request whose path passed the prefix and access checks; one object per request.
class Dispatcher
{
public:
    Dispatcher(const ClientLogger& log, std::string_view method, const HttpRequest& r, const Pieces& p,
               std::string token)
        : log(log), method(method), r(r), p(p), depth(p.size() - 3), token(std::move(token))
    {
    }

    Mux::Route dispatch();

private:
    const std::string& seg(size_t i) const { return p[i + 2]; } // r1 is seg(1)
    FrontendError wrongUrl() const { return bad("Wrong url %v for %v method", {r.path, method}); }
    Mux::Route act(std::string_view line, std::initializer_list<FormatArg> args, ApiCall call) const
    {
        log.LogDebug(line, args);
        return run(std::move(call));
    }

    Mux::Route canvases();
    Mux::Route canvasGet(const std::string& c);
    Mux::Route canvasPost(const std::string& c);
    Mux::Route canvasPatch(const std::string& c);
    Mux::Route canvasDelete(const std::string& c);
    Mux::Route annotation(char what, const std::string& c, const std::string& parent, const std::string& pid,
                          const std::string& a);
    Mux::Route sharedAnnotation(char what, const std::string& c, const std::string& a);
    Mux::Route users();
    Mux::Route groups();
    Mux::Route folders();
    Mux::Route clients();
    Mux::Route server();

    const ClientLogger& log;
    std::string_view method;
    const HttpRequest& r;
    const Pieces& p;
    size_t depth;
    std::string token;
};

} // namespace Gantry::Routes::detail
