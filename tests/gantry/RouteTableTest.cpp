/*
 * Sends HTTP requests to a running front end whose back end is a stub, and checks the call each
 * request turns into or the error it gets. One table holds a row per route, built by three small
 * helpers, and a single loop plays it, resetting the stub before each row so that calls can't be
 * mixed up. The other two tests cover the token exceptions and the asset routes; they don't reset
 * between requests, so their call indexes follow the order of the requests.
 */
#include "FrontendFixture.h"

#include "interop/Format.h"

#include <gtest/gtest.h>

namespace {

// One route: the request, and either the back-end call it becomes or the error it gets.
struct Route
{
    std::string method;
    std::string target;
    std::string op; // empty: an error reply
    // 0 is a real type, used by the canvas rows, so it can't mark a row without a call; only an
    // empty op does that.
    unsigned docType = 0;
    std::string docId;
    unsigned elementType = 0;
    std::string elementId;
    // What the back end receives, which often differs from the query in the target: an action may
    // be added, or the client's query dropped.
    std::string query;
    // 1 or 0 for the calls that read documents and elements; -1 for set, create, delete and asset
    // calls.
    int subscribe = -1;
    // 401 also makes the loop send the request without a token. For rows with subscribe 1 the loop
    // expects 404 in place of this value.
    int status = 200;
    // The whole reply body, compared exactly, closing newline included.
    std::string error;
    std::string body;
};

// A row for a call on a document. The element fields keep their defaults, so the loop also checks
// that no element was passed on.
Route call(std::string method, std::string target, std::string op, unsigned docType, std::string docId,
           std::string query, int subscribe = -1)
{
    Route r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.op = std::move(op);
    r.docType = docType;
    r.docId = std::move(docId);
    r.query = std::move(query);
    r.subscribe = subscribe;
    return r;
}

// A row for a call on something inside a document: the same as call() plus the element's type and
// id.
Route element(std::string method, std::string target, std::string op, unsigned docType, std::string docId,
              unsigned elementType, std::string elementId, std::string query, int subscribe = -1)
{
    Route r = call(std::move(method), std::move(target), std::move(op), docType, std::move(docId), std::move(query),
                   subscribe);
    r.elementType = elementType;
    r.elementId = std::move(elementId);
    return r;
}

// Leaves op empty, which marks the row as an error. The message is given as plain text and turned
// into the reply here: "Unknown action x" becomes {"msg":"Unknown action x"} and a newline.
Route refused(std::string method, std::string target, int status, std::string message)
{
    Route r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.status = status;
    r.error = Gantry::Format::formatAndEscape(message) + "\n";
    return r;
}

// The target has the parent as "n%261%20x", which decodes to "n&1 x" and is encoded again for the
// query. The '&' must stay escaped or it would split the parameter, and the space becomes '+'.
const char* const kParent = "parent_id=n%261+x&parent_type=notes";
// A shared canvas has no widget id in the path, so the parent id is empty and a flag of its own
// marks the case.
const char* const kShared = "parent_id=&parent_is_shared_canvas=true&parent_type=shared-canvas";

// The expected queries are literal, down to the separator: "/canvases/c1" has no query, yet gives
// "&action=info" with a leading '&'. Where the path names a property, as in "permissions?x=1", the
// client's query is replaced by the action. A subscription needs the route's support as well as
// the parameter: color-presets and audit-log get subscribe=1 in the URL and still make a call with
// 0.
std::vector<Route> routes()
{
    // Slashes count: "/users/" is the list, while "/users//" asks for the user with an empty id.
    // Fixed words can sit where an id is expected, so "/users/password/block" is an action on the
    // user "password". Among the errors, mipmap level 4294967296 is 2 to the 32nd, one more than
    // 32 bits can hold, and must be refused, not wrapped to 0. Most error rows are sent with a
    // token, so that the routing error shows and not the missing token.
    return {
        // Canvases and their elements.
        call("GET", "/api/v1/canvases?subscribe=1", "get_document_list", 0, "", "subscribe=1&action=info", 1),
        call("GET", "/api/v1/canvases/c1", "get_document", 0, "c1", "&action=info", 0),
        call("GET", "/api/v1/canvases/c1/permissions?x=1", "get_document", 1, "c1", "action=permissions", 0),
        call("GET", "/api/v1/canvases/c1/color-presets?subscribe=1", "get_document", 0, "c1", "action=color-presets", 0),
        call("PATCH", "/api/v1/canvases/c1", "set_document", 0, "c1", "action=rename"),
        call("POST", "/api/v1/canvases/c1/copy", "set_document", 0, "c1", "action=copy"),
        call("POST", "/api/v1/canvases/c1/save?x", "set_document", 0, "c1", "action=savedemo"),
        call("POST", "/api/v1/canvases/c1/permissions", "set_document", 1, "c1", "action=permissions"),
        call("DELETE", "/api/v1/canvases/c1?subscribe=1", "delete_document", 0, "c1", "subscribe=1"),
        call("POST", "/api/v1/canvases", "create_document", 0, "", ""),
        element("GET", "/api/v1/canvases/c1/notes?subscribe=1", "get_element_list", 0, "c1", 3, "", "subscribe=1", 1),
        element("GET", "/api/v1/canvases/c1/images/w1", "get_element", 0, "c1", 4, "w1", "", 0),
        element("GET", "/api/v1/canvases/c1/connectors/w2", "get_element", 0, "c1", 9, "w2", "", 0),
        element("GET", "/api/v1/canvases/c1/widgets", "get_element_list", 0, "c1", 0, "", "", 0),
        element("GET", "/api/v1/canvases/c1/tables/anything/cells", "get_element_list", 0, "c1", 23, "", "", 0),
        element("GET", "/api/v1/canvases/c1/background", "get_element", 0, "c1", 8, "background", "", 0),
        element("PATCH", "/api/v1/canvases/c1/background", "set_element", 0, "c1", 8, "background", ""),
        element("GET", "/api/v1/canvases/c1/uploads-folder", "get_element_list", 0, "c1", 19, "", "", 0),
        element("POST", "/api/v1/canvases/c1/notes", "create_element", 0, "c1", 3, "", ""),
        element("POST", "/api/v1/canvases/c1/widgets/clone", "create_element", 0, "c1", 0, "", ""),
        element("PATCH", "/api/v1/canvases/c1/rdp-connections/r1", "set_element", 0, "c1", 21, "r1", ""),
        element("DELETE", "/api/v1/canvases/c1/ip-videos/v1", "delete_element", 0, "c1", 20, "v1", ""),
        element("GET", "/api/v1/canvases/c1/pdfs/p1/download", "get_asset", 0, "c1", 5, "p1", ""),
        element("GET", "/api/v1/canvases/c1/notes/n%261%20x/annotations?subscribe=1", "get_element_list", 0, "c1", 24,
                "", std::string(kParent) + "&subscribe=1", 1),
        element("DELETE", "/api/v1/canvases/c1/notes/n%261%20x/annotations/a1", "delete_element", 0, "c1", 24, "a1",
                kParent),
        element("PATCH", "/api/v1/canvases/c1/shared-canvas/annotations/a1", "set_element", 0, "c1", 24, "a1", kShared),
        element("GET", "/api/v1/canvases/c1/shared-canvas/annotations", "get_element_list", 0, "c1", 24, "", kShared, 0),
        // Users, sign-in and tokens.
        call("GET", "/api/v1/users/", "get_document_list", 7, "", "", 0),
        call("GET", "/api/v1/users//", "get_document", 7, "", "", 0),
        call("PATCH", "/api/v1/users/5", "set_document", 7, "5", "action=setinfo"),
        call("POST", "/api/v1/users/password/block", "set_document", 7, "password", "action=block"),
        call("POST", "/api/v1/users/5/reset-password", "set_document", 7, "5", "action=force_password_reset"),
        call("POST", "/api/v1/users/register", "create_document", 7, "", "action=register_user"),
        call("GET", "/api/v1/users/password/validate-reset-token?token=x", "create_document", 7, "",
             "token=x&action=validate_reset_token"),
        element("GET", "/api/v1/users/5/access-tokens/t1", "get_element", 11, "5", 17, "t1", "", 0),
        element("DELETE", "/api/v1/users/5/access-tokens/t1", "delete_element", 11, "5", 17, "t1", ""),
        // Groups, folders, clients, server.
        element("GET", "/api/v1/groups/g1/members?subscribe", "get_element_list", 8, "g1", 15, "", "subscribe", 1),
        element("DELETE", "/api/v1/groups/g1/members/u1", "delete_element", 8, "g1", 15, "u1", ""),
        element("GET", "/api/v1/canvas-folders/f1/permissions?y", "get_element", 6, "", 14, "f1", "action=permissions", 0),
        element("PATCH", "/api/v1/canvas-folders/f1/move", "set_element", 5, "", 14, "f1", "action=move"),
        element("DELETE", "/api/v1/canvas-folders/f1?force=1", "delete_element", 5, "", 14, "f1", ""),
        element("DELETE", "/api/v1/canvas-folders/f1/children", "delete_element", 5, "", 14, "f1", "action=children"),
        element("POST", "/api/v1/clients/cl/workspaces/ws/open-canvas", "set_element", 2, "cl", 11, "ws", "action=open_canvas"),
        element("GET", "/api/v1/clients/cl/video-inputs/vi", "get_element", 2, "cl", 13, "vi", "", 0),
        element("GET", "/api/v1/server-config", "get_element_list", 9, "", 16, "", "", 0),
        element("POST", "/api/v1/server-config/reload-certs", "set_element", 9, "", 16, "", "action=update_tls_config"),
        element("POST", "/api/v1/server-config/write-documents", "set_element", 9, "", 16, "", "action=write_documents"),
        element("GET", "/api/v1/audit-log?subscribe=1", "get_element_list", 12, "", 18, "", "subscribe=1", 0),
        // Routing errors.
        refused("GET", "/api/v1", 400, "URL is too short to be a valid request"),
        refused("GET", "/api/v2/users", 400, "Unsupported API version v2"),
        refused("GET", "/rest/v1/users", 400, "All requests should be prefixed with /api/"),
        refused("GET", "/api/v1/users", 401, "The request should be authenticated. Private-Token header is missing."),
        refused("POST", "/api/v1/canvases/c1/copy", 401, "The request should be authenticated. Private-Token header is missing."),
        refused("GET", "/api/v1/server-info/x", 401, "The request should be authenticated. Private-Token header is missing."),
        refused("GET", "/api/v1/canvases/c1/bogus", 400, "Unknown object type bogus"),
        refused("GET", "/api/v1/canvases/c1/images/w/thumb", 400, "Unknown property thumb Did you mean download?"),
        refused("GET", "/api/v1/canvases/c1/tables/w/rows", 400, "Unknown property rows Did you mean cells?"),
        refused("GET", "/api/v1/canvases/c1/notes/w/x", 400, "Object type notes doesn't have property x"),
        refused("GET", "/api/v1/canvases/c1/shared-canvas/x", 400, "Unknown shared-canvas property x"),
        refused("POST", "/api/v1/canvases/c1/widgets/x", 400, "Unknown action x for widgets"),
        refused("POST", "/api/v1/canvases/c1/connectors/p/annotations", 400,
                "annotations cannot be created on widget type connectors"),
        refused("GET", "/api/v1/canvases/c1/shared-canvas/p/annotations/a", 400,
                "annotations cannot be queried on widget type shared-canvas"),
        refused("PATCH", "/api/v1/canvases/c1/x", 400, "Unknown action x"),
        refused("DELETE", "/api/v1/canvases/c1/x", 400, "Wrong url /api/v1/canvases/c1/x for DELETE method"),
        refused("GET", "/api/v1/users/login", 400, "Wrong method for login"),
        refused("POST", "/api/v1/users/5", 400, "Wrong method for 5"),
        refused("POST", "/api/v1/users/x/saml", 400, "Unknown action \"saml\" for user x"),
        refused("POST", "/api/v1/users/5/x", 400, "Unknown action type x"),
        refused("GET", "/api/v1/mipmaps/h/-1", 400, "Invalid mipmap level \"-1\""),
        refused("GET", "/api/v1/mipmaps/h/4294967296", 400, "Invalid mipmap level \"4294967296\""),
        refused("DELETE", "/api/v1/server-config", 400, "Wrong url /api/v1/server-config for DELETE method"),
        refused("POST", "/api/v1/clients/cl/workspaces/ws/x", 400, "Unknown action for workspace: x"),
        refused("GET", "/api/v1/nothing", 400, "Wrong url /api/v1/nothing for GET method"),
    };
}

class RouteTableTest : public FrontendFixture
{
};

TEST_F(RouteTableTest, EveryRouteBecomesItsCallOrItsError)
{
    startFrontend();
    stub_answer_inline(nullptr, 0, nullptr);
    for (const Route& route : routes()) {
        // Forgets the previous row's calls, so that call 0 below belongs to this row and a count
        // of 0 proves that a refused request never reached the back end.
        stub_reset();
        // A subscription stays open after a success, so those routes are answered "not found".
        const bool subscribes = route.subscribe == 1;
        // Status 3 reaches the client as 404 and ends the reply. Without it httpRequest would wait
        // on a stream that stays open. The recorded call is checked the same way in both cases.
        stub_answer_inline(nullptr, subscribes ? 3 : 0, "gone");
        std::map<std::string, std::string> headers;
        // Rows that expect 401 are about the missing token, so they are the only ones sent without
        // it.
        const bool needsNoToken = route.status == 401;
        if (!needsNoToken)
            headers["Private-Token"] = "tok";
        const HttpReply reply = httpRequest(port, route.method, route.target, headers, route.body);
        const std::string what = route.method + " " + route.target;
        // The table has 200 for the subscribing rows; the refusal set up above turns that into
        // 404.
        EXPECT_EQ(reply.status, subscribes ? 404 : route.status) << what << ": " << reply.body;
        if (route.op.empty()) {
            EXPECT_EQ(reply.body, route.error) << what;
            EXPECT_EQ(stub_call_count(), 0) << what;
            // A refused request left no call to look at.
            continue;
        }
        // At least one, not exactly one: a subscription may be followed by further calls such as
        // an unsubscribe, and call 0 is the one under test. An ASSERT, since without a call there
        // is nothing to read.
        ASSERT_GE(stub_call_count(), 1) << what;
        const StubCall c = stub_call(0);
        EXPECT_EQ(c.op, route.op) << what;
        EXPECT_EQ(c.docType, route.docType) << what;
        // A null string and an empty one count as equal here; std::string can't be built from
        // null.
        EXPECT_EQ(c.docId ? c.docId : "", route.docId) << what;
        EXPECT_EQ(c.elementType, route.elementType) << what;
        EXPECT_EQ(c.elementId ? c.elementId : "", route.elementId) << what;
        EXPECT_EQ(c.query ? c.query : "", route.query) << what;
        EXPECT_EQ(c.subscribe, route.subscribe) << what;
        EXPECT_STREQ(c.authToken, "tok") << what;
        // The test's client connects over loopback, so that is the address the back end must be
        // given.
        EXPECT_STREQ(c.remoteAddr, "127.0.0.1") << what;
    }
}

TEST_F(RouteTableTest, TokenFreeRoutesPassWithAnEmptyTokenAndLoginsWithNone)
{
    startFrontend();
    stub_answer_inline(nullptr, 0, nullptr);
    // Deleting an annotation passes without a token. The back end then gets an empty string, not
    // null, and so can tell this case from a login.
    EXPECT_EQ(httpRequest(port, "DELETE", "/api/v1/canvases/c/notes/w/annotations/a").status, 200);
    EXPECT_STREQ(stub_call(0).authToken, "");
    EXPECT_EQ(httpRequest(port, "POST", "/api/v1/users/login", {{"Private-Token", "t"}}, "{\"u\":1}").status, 200);
    // The login was sent with a token, which must not be passed on: the pointer itself is null.
    EXPECT_EQ(stub_call(1).authToken, nullptr);
    EXPECT_STREQ(stub_call(1).params, "{\"u\":1}");
    EXPECT_EQ(httpRequest(port, "POST", "/api/v1/users/logout", {{"Private-Token", "t"}}, "{}").status, 200);
    EXPECT_STREQ(stub_call(2).op, "logout");
    // Unlike login, logout passes the token on, as the back end has to know which one it ends.
    EXPECT_STREQ(stub_call(2).authToken, "t");
    // Two token headers are refused before the path is looked at.
    const HttpReply two = httpRequest(port, "GET", "/nowhere", {{"Private-Token", "a"}, {"private-token", "b"}});
    EXPECT_EQ(two.status, 400);
}

TEST_F(RouteTableTest, AssetRoutesTakeTheCanvasFromHeaderOrCookie)
{
    startFrontend();
    stub_answer_inline(nullptr, 0, nullptr);
    // The header and the cookie name different canvases, and the header must win. The level "007"
    // is read as decimal 7.
    httpRequest(port, "GET", "/api/v1/mipmaps/AbC/007?page=3", {{"canvas-id", "c1"}, {"Cookie", "canvas-id=c2"}});
    // Without a level the request asks for the mipmap's description, not for an image level. The
    // canvas comes from the second cookie in the header, and a page that is no number becomes 0.
    httpRequest(port, "GET", "/api/v1/mipmaps/AbC?page=x", {{"Cookie", "a=1; canvas-id=c2"}});
    // Stops the test if a request made no call or more than one, because the indexes below would
    // then point at the wrong call.
    ASSERT_EQ(stub_call_count(), 2);
    EXPECT_STREQ(stub_call(0).op, "get_mipmap_level");
    EXPECT_EQ(stub_call(0).level, 7u);
    EXPECT_EQ(stub_call(0).page, 3u);
    EXPECT_STREQ(stub_call(0).canvasId, "c1");
    // The hash is passed on with its letters in the case the client wrote them.
    EXPECT_STREQ(stub_call(0).publicHashHex, "AbC");
    EXPECT_STREQ(stub_call(1).op, "get_mipmap_info");
    EXPECT_EQ(stub_call(1).page, 0u);
    EXPECT_STREQ(stub_call(1).canvasId, "c2");
}

} // namespace
