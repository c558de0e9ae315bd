#pragma once

#include "restapi_frontend/RequestHandler.h"
#include "restapi_frontend/RequestParsers.h"

#include <string>
#include <variant>

namespace Gantry {

// What one route sends to the back end: the call, its kinds and ids, the query and body it passes,
// its subscription flag and the writer of its answers.
struct ApiCall
{
    enum class Op {
        GetServerInfo,
        GetDocumentList,
        GetDocument,
        CreateDocument,
        SetDocument,
        DeleteDocument,
        GetElementList,
        GetElement,
        CreateElement,
        SetElement,
        DeleteElement,
        GetAsset,
        Login,
        SamlLogin,
        Logout,
        GetMipmapInfo,
        GetMipmapLevel,
        GetAssetByHash
    };
    enum class Parser { Query, Body, Multipart };
    enum class QueryMode {
        Raw,     // the request's raw query
        RawAnd,  // the raw query, "&", then the fixed text
        Fixed,   // the fixed text alone
        Empty,
        Parent   // the fixed parent text, then "&" and the raw query when there is one
    };
    enum class Sub { None, Query, False, True };
    enum class Body { Params, Empty };
    enum class Writer { Forward, AuditLogPage, Download, MipmapInfo, ServerInfo };

    Op op = Op::GetServerInfo;
    Parser parser = Parser::Query;
    FxDocumentType docType = GCI_CANVAS;
    std::string docId;
    FxElementType elementType = GCI_ANY_WIDGET;
    std::string elementId;
    QueryMode queryMode = QueryMode::Raw;
    std::string fixedQuery;
    Sub sub = Sub::None;
    Body body = Body::Params;
    Writer writer = Writer::Forward;
    std::string publicHashHex;
    uint32_t page = 0;
    uint32_t level = 0;
    std::string canvasId;
    std::string logoutToken;
};

// The handler of every route that runs a back-end call described by an ApiCall.
class ApiHandler : public RequestHandler
{
public:
    explicit ApiHandler(ApiCall call);

    bool streamsBody() const override;
    bool readsBody() const override;
    bool checksTokenFirst() const override;
    void beginBody(const HttpRequest& r) override;
    void bodyData(std::string_view bytes) override;
    void endBody() override;
    MaybeError ParseHttpRequest(const HttpRequest& r) override;
    bool Subscribe() const override;
    ClientIntf::Call CallApi(ClientIntf& bridge, const std::string& clientAddress) override;
    ProcessResult ProcessApiResponse(const Answer& answer, ResponseWriter& w, const HttpRequest& r) override;
    void abandon() override;

    const ApiCall& call() const { return m_call; }
    const std::string& authToken() const;
    const std::string& params() const;
    // The query text the back end receives.
    std::string querySent() const;

private:
    ApiCall m_call;
    std::variant<QueryParser, BodyParser, std::unique_ptr<MultipartParser>> m_parser;
};

} // namespace Gantry
