/*
 * Turns one routed HTTP request into a back-end call, and the answers to that call into reply
 * headers and body. An ApiCall, taken when the handler is built, picks the parser, the call, the
 * query text and the way answers are written. Connection drives the order: ParseHttpRequest fills
 * the parser, then Subscribe and CallApi read from it, then ProcessApiResponse handles answers
 * from the queue. The parser variant is the state these steps share, so CallApi relies on
 * ParseHttpRequest having succeeded.
 */
#include "restapi_frontend/ApiHandler.h"

#include "interop/Format.h"
#include "restapi_frontend/FileReply.h"

#include <boost/json.hpp>

namespace Gantry {

namespace {

using K = FrontendError::Kind;

FrontendError err(K kind, std::string_view pattern, std::initializer_list<FormatArg> args = {})
{
    return FrontendError{kind, Format::formatAndEscape(pattern, args)};
}

const std::string& emptyText()
{
    // Static because callers return it by const reference: a local string would be gone before
    // they could read it.
    static const std::string empty;
    return empty;
}

// A text answer as a JSON object, or the error of a status or another answer kind.
std::variant<boost::json::object, FrontendError, std::monostate> answerObject(const Answer& answer)
{
    // A status becomes an error only if StatusToError says so; otherwise monostate tells the
    // caller that there is nothing to write and nothing went wrong.
    if (answer.kind == Answer::Kind::Status) {
        MaybeError e = StatusToError(answer.status.Code, answer.status.Message, answer.status.RetryAfter);
        if (e)
            return *e;
        return std::monostate{};
    }
    if (answer.kind != Answer::Kind::Data)
        return err(K::InternalServerError, "Unknown API response type: %T", {FormatArg::typed(answerTypeName(answer), "")});
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(answer.text(), ec);
    if (ec)
        return FrontendError{K::Other, ec.message()};
    // Valid JSON such as an array or a number is refused here, so callers can use the object
    // without checking its type again.
    if (!v.is_object())
        return FrontendError{K::Other, "json: cannot unmarshal a non-object answer"};
    return std::move(v.get_object());
}

// The result of an answer that holds no object: its error, or nothing more to write after a status that
// is no error; empty when the answer is an object.
std::optional<ProcessResult> withoutObject(const std::variant<boost::json::object, FrontendError, std::monostate>& o)
{
    if (const auto* e = std::get_if<FrontendError>(&o))
        return ProcessResult{false, *e};
    if (std::holds_alternative<std::monostate>(o))
        return ProcessResult{false, std::nullopt};
    return std::nullopt;
}

// 5 * 365 * 86400 = 157680000 seconds; leap days are not counted.
constexpr const char* kFiveYearsCache = "private, max-age=157680000, immutable";

} // namespace

// The parser is chosen once, and the variant's alternative then answers later questions such as
// streamsBody and readsBody.
ApiHandler::ApiHandler(ApiCall call) : m_call(std::move(call))
{
    switch (m_call.parser) {
    case ApiCall::Parser::Query: m_parser = QueryParser(); break;
    case ApiCall::Parser::Body: m_parser = BodyParser(); break;
    case ApiCall::Parser::Multipart: m_parser = std::make_unique<MultipartParser>(); break;
    }
}

bool ApiHandler::streamsBody() const
{
    return std::holds_alternative<std::unique_ptr<MultipartParser>>(m_parser);
}

// True for the multipart parser too, so a handler that streams its body also counts as reading
// one.
bool ApiHandler::readsBody() const
{
    return !std::holds_alternative<QueryParser>(m_parser);
}

bool ApiHandler::checksTokenFirst() const
{
    using Op = ApiCall::Op;
    // The logins, the logout and the server information take no token or do not check it first.
    switch (m_call.op) {
    case Op::Login:
    case Op::SamlLogin:
    case Op::Logout:
    case Op::GetServerInfo: return false;
    // An operation added to the enum lands here, so its token is checked first unless it is listed
    // above.
    default: return true;
    }
}

void ApiHandler::beginBody(const HttpRequest& r)
{
    // The body calls do nothing for the other two parsers, so the caller need not know which one
    // is in use.
    if (auto* m = std::get_if<std::unique_ptr<MultipartParser>>(&m_parser))
        (*m)->beginBody(r);
}

void ApiHandler::bodyData(std::string_view bytes)
{
    if (auto* m = std::get_if<std::unique_ptr<MultipartParser>>(&m_parser))
        (*m)->bodyData(bytes);
}

void ApiHandler::endBody()
{
    if (auto* m = std::get_if<std::unique_ptr<MultipartParser>>(&m_parser))
        (*m)->endBody();
}

MaybeError ApiHandler::ParseHttpRequest(const HttpRequest& r)
{
    if (m_call.op == ApiCall::Op::GetServerInfo)
        return std::nullopt; // the server information handler reads nothing of the request
    return std::visit(
        [&](auto& p) -> MaybeError {
            // The multipart alternative is held by pointer, so it needs -> where the others need a
            // dot; if constexpr keeps the branch that would not compile out of each instantiation.
            if constexpr (std::is_same_v<std::decay_t<decltype(p)>, std::unique_ptr<MultipartParser>>)
                return p->ParseHttpRequest(r);
            else
                return p.ParseHttpRequest(r);
        },
        m_parser);
}

bool ApiHandler::Subscribe() const
{
    // Only Sub::Query lets the client decide, through the flag its query parser read; None and
    // False both end up as false.
    switch (m_call.sub) {
    case ApiCall::Sub::Query:
        if (const auto* q = std::get_if<QueryParser>(&m_parser))
            return q->subscribe;
        return false;
    case ApiCall::Sub::True: return true;
    default: return false;
    }
}

const std::string& ApiHandler::authToken() const
{
    return std::visit(
        [](const auto& p) -> const std::string& {
            if constexpr (std::is_same_v<std::decay_t<decltype(p)>, std::unique_ptr<MultipartParser>>)
                return p->authToken;
            else
                return p.authToken;
        },
        m_parser);
}

// The body text for the back end. Body::Empty wins over whatever the parser read, and a query
// parser has no body, so both yield the empty string. The reference may point into the parser and
// lasts no longer than this handler.
const std::string& ApiHandler::params() const
{
    if (m_call.body == ApiCall::Body::Empty)
        return emptyText();
    if (const auto* b = std::get_if<BodyParser>(&m_parser))
        return b->params;
    if (const auto* m = std::get_if<std::unique_ptr<MultipartParser>>(&m_parser))
        return (*m)->params;
    return emptyText();
}

std::string ApiHandler::querySent() const
{
    const std::string& raw = std::visit(
        [](const auto& p) -> const std::string& {
            if constexpr (std::is_same_v<std::decay_t<decltype(p)>, std::unique_ptr<MultipartParser>>)
                return p->query;
            else
                return p.query;
        },
        m_parser);
    // With raw "b=2" and fixed "a=1", RawAnd gives "b=2&a=1" and Parent gives "a=1&b=2". With an
    // empty raw query, Parent gives "a=1" alone, while RawAnd keeps the separator and gives
    // "&a=1".
    switch (m_call.queryMode) {
    case ApiCall::QueryMode::Raw: return raw;
    case ApiCall::QueryMode::RawAnd: return raw + "&" + m_call.fixedQuery;
    case ApiCall::QueryMode::Fixed: return m_call.fixedQuery;
    case ApiCall::QueryMode::Parent: return raw.empty() ? m_call.fixedQuery : m_call.fixedQuery + "&" + raw;
    case ApiCall::QueryMode::Empty: break;
    }
    return {};
}

ClientIntf::Call ApiHandler::CallApi(ClientIntf& b, const std::string& addr)
{
    using Op = ApiCall::Op;
    const ApiCall& c = m_call;
    const DocumentLocator doc{c.docId, c.docType};
    const ElementLocator element{doc, c.elementId, c.elementType};
    // Connection asks Subscribe() as well, to decide whether to keep the reply open and to
    // unsubscribe at the end, so both must see the same value.
    const bool sub = Subscribe();
    const std::string query = querySent();
    ClientIntf::Call call;
    switch (c.op) {
    case Op::GetServerInfo: call = b.GetServerInfo(); break;
    case Op::GetDocumentList: call = b.GetDocumentList(authToken(), sub, c.docType, query, addr); break;
    case Op::GetDocument: call = b.GetDocument(authToken(), sub, doc, query, addr); break;
    case Op::CreateDocument: call = b.CreateDocument(authToken(), c.docType, params(), query, addr); break;
    case Op::SetDocument: call = b.SetDocument(authToken(), doc, params(), query, addr); break;
    case Op::DeleteDocument: call = b.DeleteDocument(authToken(), doc, query, addr); break;
    case Op::GetElementList: call = b.GetElementList(authToken(), sub, doc, c.elementType, query, addr); break;
    case Op::GetElement: call = b.GetElement(authToken(), sub, element, query, addr); break;
    case Op::CreateElement: call = b.CreateElement(authToken(), doc, c.elementType, params(), query, addr); break;
    case Op::SetElement: call = b.SetElement(authToken(), element, params(), query, addr); break;
    case Op::DeleteElement: call = b.DeleteElement(authToken(), element, query, addr); break;
    case Op::GetAsset: call = b.GetAsset(authToken(), element, query, addr); break;
    case Op::Login: call = b.Login(params(), addr); break;
    case Op::SamlLogin: call = b.SamlLogin(params(), addr); break;
    case Op::Logout: call = b.Logout(c.logoutToken, params(), addr); break;
    case Op::GetMipmapInfo: call = b.GetMipmapInfo(authToken(), c.publicHashHex, c.page, c.canvasId, addr); break;
    case Op::GetMipmapLevel:
        call = b.GetMipmapLevel(authToken(), c.publicHashHex, c.page, c.level, c.canvasId, addr);
        break;
    case Op::GetAssetByHash: call = b.GetAssetByHash(authToken(), c.publicHashHex, c.canvasId, addr); break;
    }
    // Only a call with a non-negative id tells the multipart parser that its upload was handed
    // over. Otherwise the parser still counts as its owner when abandon() runs at the end of the
    // request.
    if (call.id >= 0)
        if (auto* m = std::get_if<std::unique_ptr<MultipartParser>>(&m_parser))
            (*m)->handedOver();
    return call;
}

// Can run more than once for a request: Connection::clientGone calls it and then endRequest calls
// it again. It also runs after a successful hand-over, so the parser has to tolerate both.
void ApiHandler::abandon()
{
    if (auto* m = std::get_if<std::unique_ptr<MultipartParser>>(&m_parser))
        (*m)->abandon();
}

// Returns an error for Connection to report, or no error once the answer is dealt with. Headers
// are set before the first body write in each branch. The false in the results built here requests
// no flush.
ProcessResult ApiHandler::ProcessApiResponse(const Answer& answer, ResponseWriter& w, const HttpRequest& r)
{
    switch (m_call.writer) {
    case ApiCall::Writer::Forward: return RequestHandler::ProcessApiResponse(answer, w, r);
    case ApiCall::Writer::MipmapInfo:
        // Only real data gets the long cache lifetime; a status answer, which may be an error,
        // must not be kept by clients for years.
        if (answer.kind == Answer::Kind::Data)
            w.setHeader("cache-control", kFiveYearsCache);
        return RequestHandler::ProcessApiResponse(answer, w, r);
    case ApiCall::Writer::ServerInfo: {
        // Stricter than answerObject: a status answer is an error here too, whatever its code.
        if (answer.kind != Answer::Kind::Data)
            return {false, err(K::InternalServerError, "Unknown API response type: %T",
                               {FormatArg::typed(answerTypeName(answer), "")})};
        boost::system::error_code ec;
        boost::json::value v = boost::json::parse(answer.text(), ec);
        // ec is clear when the text parsed but was not an object, so that case needs its own
        // wording.
        if (ec || !v.is_object())
            return {false, err(K::InternalServerError, "Cannot decode json from restapi client, %v",
                               {ec ? ec.message() : std::string("not a JSON object")})};
        // BOOST_VERSION packs major, minor and patch: 107400 gives 107400 / 100000 = 1 and 1074 %
        // 1000 = 74, written as "1.74". Indexing adds the key, or replaces a value the back end
        // sent under it.
        v.get_object()["frontend_runtime"] = "C++20, Boost " + std::to_string(BOOST_VERSION / 100000) + "."
                                             + std::to_string(BOOST_VERSION / 100 % 1000);
        w.write(Format::sortedJson(v));
        w.write("\n");
        return {false, std::nullopt};
    }
    case ApiCall::Writer::AuditLogPage: {
        auto o = answerObject(answer);
        if (std::optional<ProcessResult> done = withoutObject(o))
            return *done;
        const auto& obj = std::get<boost::json::object>(o);
        // Points into o, which therefore has to stay alive until the data is written below.
        const auto* data = obj.if_contains("data");
        if (!data)
            return {false, err(K::InternalServerError, "Paginated API response doesn't have data")};
        // The link moves from the JSON envelope to a header, and the body carries just the value
        // of "data". A link that is absent or not a string is skipped without an error.
        if (const auto* link = obj.if_contains("link"); link && link->is_string())
            w.setHeader("Link", std::string(link->get_string()));
        w.write(Format::sortedJson(*data));
        w.write("\n");
        return {false, std::nullopt};
    }
    case ApiCall::Writer::Download: {
        auto o = answerObject(answer);
        if (std::optional<ProcessResult> done = withoutObject(o))
            return *done;
        const auto& obj = std::get<boost::json::object>(o);
        const auto* msg = obj.if_contains("msg");
        // "msg" holds the path of the file to send; missing, of another type or empty, it is
        // reported as not found before any header is set.
        if (!msg || !msg->is_string() || msg->get_string().empty())
            return {false, err(K::NotFound, "Empty file path")};
        // Only a JSON true counts; a string "true" or a number leaves the header out.
        if (const auto* imm = obj.if_contains("immutable"); imm && imm->is_bool() && imm->get_bool())
            w.setHeader("cache-control", kFiveYearsCache);
        const auto* name = obj.if_contains("original-filename");
        // Without a usable name the reply is still marked as an attachment, and the client picks
        // the file name.
        if (name && name->is_string() && !name->get_string().empty())
            w.setHeader("content-disposition", "attachment; filename=" + Format::quote(name->get_string()));
        else
            w.setHeader("content-disposition", "attachment");
        // Called last, so the cache and disposition headers are already set when the file reply is
        // built.
        serveFile(std::string(msg->get_string()), w, r);
        return {false, std::nullopt};
    }
    }
    // Each writer case returns by itself; this is reached only for a value outside the enum.
    return {false, std::nullopt};
}

} // namespace Gantry
