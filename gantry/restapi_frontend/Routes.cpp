#include "restapi_frontend/Routes_p.h"

#include "interop/ClientLogger.h"
#include "interop/Format.h"
#include "interop/UrlEscape.h"
#include "restapi_frontend/ApiHandler.h"
#include "restapi_frontend/RouteDispatcher_p.h"
#include "restapi_frontend/HttpFrontend.h"
#include "restapi_frontend/RequestParsers.h"
#include "restapi_frontend/SamlLogin.h"

#include <array>

namespace Gantry::Routes {

namespace {

using HttpFrontend::settings;
using namespace detail;

std::optional<uint32_t> parseUint32(std::string_view s)
{
    if (s.empty())
        return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + uint64_t(c - '0');
        if (v > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return uint32_t(v);
}

std::string queryValue(std::string_view raw, std::string_view key)
{
    size_t start = 0;
    while (start <= raw.size()) {
        const size_t amp = raw.find('&', start);
        const std::string_view pair = raw.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        const size_t eq = pair.find('=');
        if (pair.substr(0, eq) == key)
            return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
        if (amp == std::string_view::npos)
            break;
        start = amp + 1;
    }
    return {};
}

// The canvas of an asset request: the "canvas-id" header, else the first "canvas-id" cookie.
std::string canvasIdOf(const HttpRequest& r)
{
    const auto h = r.message.base()["canvas-id"];
    if (!h.empty())
        return std::string(h.data(), h.size());
    for (const auto& field : r.message.base()) {
        if (field.name() != boost::beast::http::field::cookie)
            continue;
        std::string_view line(field.value().data(), field.value().size());
        while (!line.empty()) {
            const size_t semi = line.find(';');
            std::string_view pair = line.substr(0, semi);
            line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
            while (!pair.empty() && pair.front() == ' ')
                pair.remove_prefix(1);
            if (pair.rfind("canvas-id=", 0) == 0)
                return std::string(pair.substr(10));
        }
    }
    return {};
}


} // namespace

namespace detail {

Mux::Route Dispatcher::dispatch()
{
    const std::string& r1 = seg(1);
    if (r1 == "canvases")
        return canvases();
    if (r1 == "users")
        return users();
    if (r1 == "groups")
        return groups();
    if (r1 == "canvas-folders")
        return folders();
    if (r1 == "clients")
        return clients();
    return server();
}


Mux::Route Dispatcher::users()
{
    const std::string r2 = depth >= 2 ? seg(2) : std::string();
    const bool loginOrLogout = r2 == "login" || r2 == "logout";
    auto user = [&](Op op, P parser, std::string_view line, std::string action, const std::string& u) {
        const Q q = action.empty() ? Q::Raw : Q::Fixed;
        return act(line, {u}, doc(op, parser, GCI_USER, u, q, std::move(action), op == Op::GetDocument ? S::Query : S::None));
    };
    auto tokens = [&](Op op, P parser, std::string_view line, const std::string& t) {
        ApiCall call = elem(op, parser, GCI_API_TOKENS, r2, GCI_API_TOKEN, t, Q::Raw, "",
                            op == Op::GetElementList || op == Op::GetElement ? S::Query : S::None);
        if (t.empty())
            return act(line, {r2}, std::move(call));
        return act(line, {t, r2}, std::move(call));
    };
    if (method == "GET") {
        if (depth == 1)
            return act("Requested get the list of users on the server", {},
                       doc(Op::GetDocumentList, P::Query, GCI_USER, "", Q::Raw, "", S::Query));
        if (depth == 2) {
            if (loginOrLogout)
                return bad("Wrong method for %v", {r2});
            return user(Op::GetDocument, P::Query, "Requested to get info about single user ID %v", "", r2);
        }
        if (depth == 3 && seg(3) == "validate-reset-token") {
            if (r2 != "password")
                return bad("Unknown action \"validate-reset-token\" for user %v", {r2});
            ApiCall call = doc(Op::CreateDocument, P::Query, GCI_USER, "", Q::RawAnd, "action=validate_reset_token", S::None);
            call.body = ApiCall::Body::Empty;
            return run(std::move(call));
        }
        if (depth == 3 && seg(3) == "access-tokens")
            return tokens(Op::GetElementList, P::Query, "Requested to get the list of user %v API tokens", "");
        if (depth == 4 && seg(3) == "access-tokens")
            return tokens(Op::GetElement, P::Query, "Requested to get API token %v of user %v", seg(4));
        return wrongUrl();
    }
    if (method == "POST") {
        if (depth == 1)
            return run(doc(Op::CreateDocument, P::Body, GCI_USER, "", Q::Fixed, "action=create_user", S::None));
        if (depth == 2) {
            if (r2 == "login") {
                ApiCall call;
                call.op = Op::Login;
                call.parser = P::Body;
                return act("Login requested", {}, std::move(call));
            }
            if (r2 == "logout") {
                ApiCall call;
                call.op = Op::Logout;
                call.parser = P::Body;
                call.logoutToken = token;
                return act("Logout requested", {}, std::move(call));
            }
            if (r2 == "register")
                return run(doc(Op::CreateDocument, P::Body, GCI_USER, "", Q::Fixed, "action=register_user", S::None));
            if (r2 == "confirm-email")
                return run(doc(Op::CreateDocument, P::Body, GCI_USER, "", Q::Fixed, "action=confirm_email", S::None));
            return bad("Wrong method for %v", {r2});
        }
        if (depth == 3) {
            const std::string& r3 = seg(3);
            if (r3 == "saml") {
                if (r2 != "login")
                    return bad("Unknown action \"saml\" for user %v", {r2});
                log.LogDebug("Saml login requested");
                auto handler = SamlLoginHandler::create(*settings());
                if (auto* e = std::get_if<FrontendError>(&handler))
                    return *e;
                return std::unique_ptr<RequestHandler>(std::move(std::get<0>(handler)));
            }
            if (r3 == "reset") {
                if (r2 != "password")
                    return bad("Unknown action \"reset\" for user %v", {r2});
                return run(doc(Op::CreateDocument, P::Body, GCI_USER, "", Q::Fixed, "action=reset_user_password", S::None));
            }
            if (r3 == "create-reset-token") {
                if (r2 != "password")
                    return bad("Unknown action \"create-reset-token\" for user %v", {r2});
                return run(doc(Op::CreateDocument, P::Body, GCI_USER, "", Q::Fixed, "action=create_reset_token", S::None));
            }
            struct UserAction
            {
                std::string_view segment, line, action;
            };
            static constexpr std::array<UserAction, 6> actions{{
                {"block", "Requested to block user ID %v", "action=block"},
                {"unblock", "Requested to unblock user ID %v", "action=unblock"},
                {"approve", "Requested to approve user ID %v", "action=approve"},
                {"password", "Requested to change user ID %v password", "action=setpassword"},
                {"change-email", "Requested to change user ID %v email", "action=change_email"},
                {"reset-password", "Requested to force-reset password for user ID %v", "action=force_password_reset"},
            }};
            for (const auto& a : actions)
                if (r3 == a.segment)
                    return user(Op::SetDocument, P::Body, a.line, std::string(a.action), r2);
            if (r3 == "access-tokens")
                return tokens(Op::CreateElement, P::Body, "Requested to create new API token for the user %v", "");
            return bad("Unknown action type %v", {r3});
        }
        return wrongUrl();
    }
    if (depth == 2) {
        if (loginOrLogout)
            return bad("Wrong method for %v", {r2});
        if (method == "PATCH")
            return user(Op::SetDocument, P::Body, "Requested to patch user ID %v", "action=setinfo", r2);
        return user(Op::DeleteDocument, P::Query, "Requested to delete user ID %v", "", r2);
    }
    if (depth == 4 && seg(3) == "access-tokens") {
        if (method == "PATCH")
            return tokens(Op::SetElement, P::Body, "Requested to modify API token %v of user %v", seg(4));
        return tokens(Op::DeleteElement, P::Body, "Requested to delete API token %v of user %v", seg(4));
    }
    return wrongUrl();
}

Mux::Route Dispatcher::groups()
{
    const std::string g = depth >= 2 ? seg(2) : std::string();
    auto members = [&](Op op, P parser, const std::string& u) {
        return elem(op, parser, GCI_GROUP, g, GCI_GROUP_MEMBER, u, Q::Raw, "",
                    op == Op::GetElementList ? S::Query : S::None);
    };
    if (method == "GET") {
        if (depth == 1)
            return act("Requested get the list of groups on the server", {},
                       doc(Op::GetDocumentList, P::Query, GCI_GROUP, "", Q::Raw, "", S::Query));
        if (depth == 2)
            return act("Requested to get info about single group ID %v", {g},
                       doc(Op::GetDocument, P::Query, GCI_GROUP, g, Q::Raw, "", S::Query));
        if (depth == 3) {
            if (seg(3) != "members")
                return bad("Unknown object type %v", {seg(3)});
            return act("Requested to get info about group ID %v members", {g}, members(Op::GetElementList, P::Query, ""));
        }
    } else if (method == "POST") {
        if (depth == 1)
            return run(doc(Op::CreateDocument, P::Body, GCI_GROUP, "", Q::Raw, "", S::None));
        if (depth == 3) {
            if (seg(3) != "members")
                return bad("Unknown object type %v", {seg(3)});
            return run(members(Op::CreateElement, P::Body, ""));
        }
    } else if (method == "PATCH") {
        if (depth == 2)
            return act("Requested to patch group ID %v", {g}, doc(Op::SetDocument, P::Body, GCI_GROUP, g, Q::Raw, "", S::None));
    } else {
        if (depth == 2)
            return act("Requested to delete group ID %v", {g},
                       doc(Op::DeleteDocument, P::Query, GCI_GROUP, g, Q::Raw, "", S::None));
        if (depth == 4) {
            if (seg(3) != "members")
                return bad("Unknown object type %v", {seg(3)});
            return act("Requested to delete user ID %v from group ID %v", {seg(4), g},
                       members(Op::DeleteElement, P::Query, seg(4)));
        }
    }
    return wrongUrl();
}

Mux::Route Dispatcher::folders()
{
    const std::string f = depth >= 2 ? seg(2) : std::string();
    auto folder = [&](Op op, P parser, FxDocumentType type, const std::string& id, Q q, std::string fixed) {
        return elem(op, parser, type, "", GCI_SERVER_INDEX_FOLDER, id, q, std::move(fixed),
                    op == Op::GetElementList || op == Op::GetElement ? S::Query : S::None);
    };
    if (method == "GET") {
        if (depth == 1)
            return act("Requested get the list of folders on the server", {},
                       folder(Op::GetElementList, P::Query, GCI_SERVER_INDEX, "", Q::Raw, ""));
        if (depth == 2)
            return act("Requested to get info about single folder ID %v", {f},
                       folder(Op::GetElement, P::Query, GCI_SERVER_INDEX, f, Q::Raw, ""));
        if (depth == 3) {
            if (seg(3) != "permissions")
                return bad("Unknown object type %v", {seg(3)});
            return act("Requested to get permissions on folder ID %v", {f},
                       folder(Op::GetElement, P::Query, GCI_SERVER_INDEX_PERMISSIONS, f, Q::Fixed, "action=permissions"));
        }
    } else if (method == "POST" || method == "PATCH") {
        if (depth == 1 && method == "POST")
            return run(folder(Op::CreateElement, P::Body, GCI_SERVER_INDEX, "", Q::Raw, ""));
        if (depth == 2 && method == "PATCH")
            return act("Requested to patch folder ID %v", {f},
                       folder(Op::SetElement, P::Body, GCI_SERVER_INDEX, f, Q::Fixed, "action=rename"));
        if (depth == 3) {
            const std::string& r3 = seg(3);
            if (r3 == "copy")
                return run(folder(Op::SetElement, P::Body, GCI_SERVER_INDEX, f, Q::Fixed, "action=copy"));
            if (r3 == "move")
                return run(folder(Op::SetElement, P::Body, GCI_SERVER_INDEX, f, Q::Fixed, "action=move"));
            if (method == "POST" && r3 == "permissions")
                return run(folder(Op::SetElement, P::Body, GCI_SERVER_INDEX_PERMISSIONS, f, Q::Fixed, "action=permissions"));
            if (method == "POST")
                return bad("Unknown action type %v", {r3});
            return bad("Unknown action %v", {r3});
        }
    } else {
        if (depth == 2)
            return act("Requested to delete folder ID %v", {f},
                       folder(Op::DeleteElement, P::Body, GCI_SERVER_INDEX, f, Q::Empty, ""));
        if (depth == 3) {
            if (seg(3) != "children")
                return bad("Unknown object type %v", {seg(3)});
            return act("Requested to delete folder ID %v children", {f},
                       folder(Op::DeleteElement, P::Body, GCI_SERVER_INDEX, f, Q::Fixed, "action=children"));
        }
    }
    return wrongUrl();
}

Mux::Route Dispatcher::clients()
{
    const std::string cl = depth >= 2 ? seg(2) : std::string();
    auto item = [&](Op op, P parser, FxElementType kind, const std::string& id, Q q, std::string fixed) {
        return elem(op, parser, GCI_CLIENT, cl, kind, id, q, std::move(fixed),
                    op == Op::GetElementList || op == Op::GetElement ? S::Query : S::None);
    };
    if (method == "GET") {
        if (depth == 1)
            return act("Requested get the list of clients connected to the server", {},
                       doc(Op::GetDocumentList, P::Query, GCI_CLIENT, "", Q::Raw, "", S::Query));
        if (depth == 2)
            return act("Requested to get info about single client ID %v", {cl},
                       doc(Op::GetDocument, P::Query, GCI_CLIENT, cl, Q::Raw, "", S::Query));
        if (depth == 3 || depth == 4) {
            const std::string& r3 = seg(3);
            const bool list = depth == 3;
            const std::string id = list ? std::string() : seg(4);
            const Op op = list ? Op::GetElementList : Op::GetElement;
            if (r3 == "workspaces")
                return list ? act("Requested to get the list of workspaces on the client ID %v", {cl},
                                  item(op, P::Query, GCI_WORKSPACE, id, Q::Raw, ""))
                            : act("Requested to get info about workspace %v on the client ID %v", {id, cl},
                                  item(op, P::Query, GCI_WORKSPACE, id, Q::Raw, ""));
            if (r3 == "video-outputs")
                return list ? act("Requested to get the list of video outputs on the client ID %v", {cl},
                                  item(op, P::Query, GCI_VIDEO_OUTPUT, id, Q::Raw, ""))
                            : act("Requested to get the info about video output %v on the client ID %v", {id, cl},
                                  item(op, P::Query, GCI_VIDEO_OUTPUT, id, Q::Raw, ""));
            if (r3 == "video-inputs")
                return list ? act("Requested to get the list of video inputs on the client ID %v", {cl},
                                  item(op, P::Query, GCI_VIDEO_INPUT, id, Q::Raw, ""))
                            : act("Requested to get the info about video input %v on the client ID %v", {id, cl},
                                  item(op, P::Query, GCI_VIDEO_INPUT, id, Q::Raw, ""));
            return bad("Unknown object type %v", {r3});
        }
    } else if (method == "PATCH" && depth == 4) {
        const std::string& r3 = seg(3);
        if (r3 == "workspaces")
            return act("Requested to patch Workspace %v inside client %v", {seg(4), cl},
                       item(Op::SetElement, P::Body, GCI_WORKSPACE, seg(4), Q::Fixed, "action=set_workspace"));
        if (r3 == "video-outputs")
            return act("Requested to patch video output %v inside client %v", {seg(4), cl},
                       item(Op::SetElement, P::Body, GCI_VIDEO_OUTPUT, seg(4), Q::Raw, ""));
        return bad("Unknown object type %v", {r3});
    } else if (method == "POST" && depth == 5) {
        if (seg(3) != "workspaces")
            return bad("Unknown object type %v", {seg(3)});
        if (seg(5) != "open-canvas")
            return bad("Unknown action for workspace: %v", {seg(5)});
        return act("Requested to open new canvas on the Workspace %v insider canvas ID %v", {seg(4), cl},
                   item(Op::SetElement, P::Body, GCI_WORKSPACE, seg(4), Q::Fixed, "action=open_canvas"));
    }
    return wrongUrl();
}

Mux::Route Dispatcher::server()
{
    const std::string& r1 = seg(1);
    auto config = [](Op op, P parser, Q q, std::string fixed) {
        ApiCall call = elem(op, parser, GCI_SERVER_CONFIG, "", GCI_SERVER_CONFIG_SETTING, "", q, std::move(fixed),
                            op == Op::GetElementList ? S::Query : S::None);
        if (parser == P::Query && op == Op::SetElement)
            call.body = ApiCall::Body::Empty;
        return call;
    };
    if (r1 == "server-info" && method == "GET") {
        log.LogDebug("Requested to get the server info");
        ApiCall call;
        call.op = Op::GetServerInfo;
        call.writer = ApiCall::Writer::ServerInfo;
        return run(std::move(call));
    }
    if (r1 == "server-config") {
        if (method == "GET")
            return act("Requested to get server config", {}, config(Op::GetElementList, P::Query, Q::Raw, ""));
        if (method == "PATCH")
            return act("Requested to change server config", {},
                       config(Op::SetElement, P::Body, Q::Fixed, "action=update_server_settings"));
        if (method == "POST" && depth == 2) {
            if (seg(2) == "reload-certs")
                return act("Requested to reload server certs", {},
                           config(Op::SetElement, P::Query, Q::Fixed, "action=update_tls_config"));
            if (seg(2) == "write-documents")
                return act("Requested to write the documents to the store", {},
                           config(Op::SetElement, P::Query, Q::Fixed, "action=write_documents"));
            if (seg(2) == "send-test-email")
                return act("Requested to send test email", {},
                           config(Op::SetElement, P::Query, Q::Fixed, "action=send_test_email"));
            return bad("Unknown action %v", {seg(2)});
        }
        return wrongUrl();
    }
    if (method != "GET")
        return wrongUrl();
    if (r1 == "audit-log") {
        ApiCall call = elem(Op::GetElementList, P::Query, GCI_AUDIT_LOG, "", GCI_AUDIT_LOG_EVENT, "", Q::Raw, "", S::False);
        if (depth == 1) {
            call.writer = ApiCall::Writer::AuditLogPage;
            return act("Requested to get the audit log", {}, std::move(call));
        }
        if (depth == 2 && seg(2) == "export-csv") {
            call.sub = S::True;
            call.writer = ApiCall::Writer::Download;
            return act("Requested to export the audit log as CSV file", {}, std::move(call));
        }
        return wrongUrl();
    }
    auto asset = [&](Op op) {
        ApiCall call;
        call.op = op;
        call.publicHashHex = seg(2);
        call.canvasId = canvasIdOf(r);
        call.page = parseUint32(queryValue(r.rawQuery, "page")).value_or(0);
        call.writer = op == Op::GetMipmapInfo ? ApiCall::Writer::MipmapInfo : ApiCall::Writer::Download;
        return call;
    };
    if (r1 == "assets" && depth == 2)
        return run(asset(Op::GetAssetByHash));
    if (r1 == "mipmaps") {
        if (depth == 2)
            return run(asset(Op::GetMipmapInfo));
        if (depth == 3) {
            const auto level = parseUint32(seg(3));
            if (!level)
                return bad("Invalid mipmap level \"%v\"", {seg(3)});
            ApiCall call = asset(Op::GetMipmapLevel);
            call.level = *level;
            return run(std::move(call));
        }
    }
    return wrongUrl();
}


} // namespace detail

std::vector<std::string> splitPath(std::string_view path)
{
    if (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        pieces.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return pieces;
}

MaybeError validateApiPrefix(const Pieces& p)
{
    if (p.size() < 2 || !p[0].empty())
        return bad("Empty path is not supported");
    if (p.size() < 4)
        return bad("URL is too short to be a valid request");
    if (p[1] != "api")
        return bad("All requests should be prefixed with /api/");
    if (p[2] != "v1")
        return bad("Unsupported API version %v", {p[2]});
    return std::nullopt;
}

bool authRequired(const Pieces& p)
{
    const size_t depth = p.size() - 3;
    const std::string& r1 = p[3];
    auto r = [&](size_t i) -> const std::string& { return p[i + 2]; };
    switch (depth) {
    case 1: return !(r1 == "server-info" || r1 == "server-config");
    case 2:
        if (r1 == "users")
            return !(r(2) == "login" || r(2) == "register" || r(2) == "confirm-email");
        return !(r1 == "canvases" || r1 == "mipmaps" || r1 == "assets");
    case 3:
        if (r1 == "users" && r(2) == "login" && r(3) == "saml")
            return false;
        if (r1 == "users" && r(2) == "password"
            && (r(3) == "create-reset-token" || r(3) == "validate-reset-token" || r(3) == "reset"))
            return false;
        if (r1 == "canvases")
            return r(3) == "move" || r(3) == "copy" || r(3) == "save" || r(3) == "restore";
        return r1 != "mipmaps";
    case 4:
    case 5:
    case 6: return r1 != "canvases";
    }
    return true;
}

std::string mergeParentContext(const std::string& existing, const std::string& parentId, const std::string& parentType,
                               bool sharedCanvas)
{
    std::string q = "parent_id=" + UrlEscape::query(parentId);
    if (sharedCanvas)
        q += "&parent_is_shared_canvas=true";
    q += "&parent_type=" + UrlEscape::query(parentType);
    if (!existing.empty())
        q += "&" + existing;
    return q;
}

Mux::Route dispatch(const ClientLogger& log, std::string_view method, const HttpRequest& r)
{
    auto [token, tokenError] = getAuthToken(r);
    if (tokenError && tokenError->kind == K::BadRequest)
        return *tokenError;
    const Pieces pieces = splitPath(r.path);
    if (MaybeError e = validateApiPrefix(pieces))
        return *e;
    if (tokenError && authRequired(pieces))
        return *tokenError;
    return Dispatcher(log, method, r, pieces, tokenError ? std::string() : token).dispatch();
}

} // namespace Gantry::Routes
