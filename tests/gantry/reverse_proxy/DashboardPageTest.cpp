// The dashboard's pages in headless chromium behind the proxy, against a scripted REST API: a small
// dashboard of a few files whose script runs one flow per route and writes what came of it into the
// page. Client-side routes, an index file's address, password login and the dashboard API, a
// cross-site form refused, the SAML round trip through the priming page, mobile sign-in from two
// browser profiles, a live canvas on /ws.
#include "GatewayFixture.h"

#include "support/HeadlessChromium.h"

#include <QDir>
#include <QJsonValue>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>

namespace {

using TestSupport::HeadlessChromium;

// The script's address is absolute, so it loads from a route of any depth, such as
// "/canvases/1234/board.html". The paragraphs stand before the script because it fills them as
// soon as it runs. "mobile-id" and "state" take interim results that a test reads while the flow
// is still going on; "outcome" is written once, at its end.
const char* kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Brevia</title></head>
<body><p id="route"></p><p id="mobile-id"></p><p id="state"></p><p id="outcome"></p>
<script src="/static/app.js"></script></body></html>
)";

// The dashboard's script: one flow per route, its result written into #outcome.
const char* kApp = R"JS(
const show = (id, text) => { const e = document.getElementById(id); e.textContent = text; e.dataset.done = '1'; };
const query = new URLSearchParams(location.search);
const csrf = () => { const c = document.cookie.split('; ').find(c => c.startsWith('brevia.csrf=')); return c ? c.slice(12) : ''; };
async function send(method, path, body) {
  if (!csrf()) await fetch('/auth/session');
  const r = await fetch(path, { method, headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': csrf() },
                                body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: r.status, text: (await r.text()).trim() };
}
const login = () => send('POST', '/auth/login', { email: query.get('email'), password: query.get('password') });
const session = async () => (await fetch('/auth/session')).json();
const pause = ms => new Promise(r => setTimeout(r, ms));
const flows = {
  '/login-then-api': async () => {
    const l = await login();
    const a = await fetch('/api/dashboard/canvases');
    return `login ${l.status} api ${a.status} ${(await a.text()).trim()}`;
  },
  '/signed-in': async () => { const s = await session(); return `authenticated ${s.authenticated} ${s.token || ''}`; },
  '/after-saml': async () =>
    `token ${sessionStorage.getItem('brevia_session_token')} method ${sessionStorage.getItem('brevia_session_method')}`,
  '/phone': async () => {
    const id = (await (await fetch('/auth/mobile-id')).json()).mobileId;
    show('mobile-id', id);
    for (;;) {
      const p = await fetch(`/auth/mobile-id/${id}/poll`);
      if (p.status === 200) break;
      if (p.status !== 204) return `poll ${p.status}`;
      await pause(30);
    }
    const c = await send('POST', `/auth/mobile-id/${id}/claim`, { remember: false });
    const s = await session();
    return `claim ${c.status} ${JSON.parse(c.text).user.email} session ${s.authenticated} ${s.token}`;
  },
  '/approve': async () => {
    await login();
    const d = await send('POST', '/auth/authenticate-mobile-id', { id: query.get('id') });
    return `deposit ${d.status} ${d.text}`;
  },
  '/live': async () => {
    await login();
    const token = (await session()).token;
    const ws = new WebSocket(`ws://${location.host}/ws`);
    return new Promise(resolve => {
      ws.onopen = () => {
        ws.send(JSON.stringify({ action: 'join', canvasId: query.get('canvas'), token }));
        show('state', 'joined');
      };
      ws.onmessage = m => {
        const e = JSON.parse(m.data);
        resolve(`${e.type} ${e.canvasId} ${e.widgetType || ''} ${JSON.stringify(e.data || e.message)}`);
      };
      ws.onclose = () => resolve('socket closed');
    });
  },
};
show('route', location.pathname);
if (flows[location.pathname])
  flows[location.pathname]().then(t => show('outcome', t), e => show('outcome', `failed: ${e}`));
)JS";

// A page of another site that posts a form to the dashboard, as a forged request would.
const char* kElsewhere = R"(<!doctype html>
<html><body><form id="f" method="POST" enctype="text/plain"><input name="x" value="1"></form>
<script>const f = document.getElementById('f'); f.action = new URLSearchParams(location.search).get('target'); f.submit();</script>
</body></html>
)";

// The text of a plain-text or JSON answer shown as the page, once it is loaded.
const char* kPlainText = "document.readyState === 'complete' && document.querySelector('pre')"
                         " ? document.querySelector('pre').textContent.trim() : null";

// Put unquoted into the login replies as the value of "user", so it has to remain a complete JSON
// object.
const char* kUser = R"({"id":12,"email":"ann@brevia.test","name":"Ann","admin":false})";

class DashboardPages : public GatewayRoutes
{
protected:
    void SetUp() override
    {
        // Looks for the password as compact JSON, without a blank after the colon. Every other
        // password gets a 401, which is how a test brings about a refused login.
        api.on("/api/v1/users/login", [](const ScriptedApi::Request& r) {
            if (r.body.find("\"password\":\"pw\"") == std::string::npos)
                return ScriptedApi::Reply{401, R"({"msg":"Invalid email or password"})"};
            return ScriptedApi::Reply{200, std::string(R"({"token":"tok-ann","user":)") + kUser + "}"};
        });
        // The base class starts the proxy, and the pages are written afterwards, so they have to
        // be found on disk when they are asked for.
        GatewayRoutes::SetUp();
        write("index.html", kIndex);
        QDir(dir.path()).mkpath("static");
        write("static/app.js", kApp);
        write("elsewhere.html", kElsewhere);
        ASSERT_TRUE(chromium.running()) << chromium.log();
    }
    void TearDown() override
    {
        // The browser goes first, so that the proxy's stop finds no connection of it still open.
        browser.reset();
        GatewayRoutes::TearDown();
    }
    void write(const std::string& name, const std::string& text)
    {
        // The temporary stream closes at the end of the statement, so the file is complete on
        // return. It does not create directories; "static" and "sub" are made by the callers.
        std::ofstream(dir.filePath(QString::fromStdString(name)).toStdString()) << text;
    }
    // Uses the address and not the name localhost: for the browser these are two sites, and the
    // test with the foreign form depends on that difference.
    std::string at(const std::string& target) const
    {
        return "http://127.0.0.1:" + std::to_string(proxy->port()) + target;
    }
    // Opens the page in a profile of its own and gives the outcome its script writes.
    std::string outcomeOf(const std::string& target)
    {
        // With a new profile for each call, a session from an earlier call is not there in the
        // next.
        const std::string page = chromium.open(at(target), chromium.newContext());
        return chromium.outcome(page);
    }

    // Built together with the fixture, before SetUp() runs. It is optional only so that TearDown()
    // can end the browser before the proxy.
    std::optional<HeadlessChromium> browser{std::in_place};
    // Refers to the object inside browser and so must be declared after it; it is no longer valid
    // once TearDown() has reset browser.
    HeadlessChromium& chromium = *browser;
};

TEST_F(DashboardPages, ClientSideRoutesLoadTheIndexAndItsScript)
{
    // The script writes location.pathname into "route", so each match shows both that the index
    // came with its script and that the address stayed as it was. "/static" is an existing folder
    // and still gets the index, whereas a missing file below it is a 404.
    for (const char* route : {"/", "/canvases/1234", "/canvases/1234/board.html", "/static"}) {
        const std::string page = chromium.open(at(route), chromium.newContext());
        EXPECT_EQ(chromium.outcome(page, "route"), route) << chromium.log();
    }
    const std::string missing = chromium.open(at("/static/missing.js"));
    EXPECT_EQ(chromium.waitFor(missing, kPlainText).toString(),
              "404 page not found");
}

TEST_F(DashboardPages, AnIndexFileAddressEndsOnItsFolderPageWithTheQuery)
{
    QDir(dir.path()).mkpath("sub");
    write("sub/index.html", "<html>the folder's own index</html>");
    // Null until the script has marked the paragraph as done, so an address seen before the page
    // has run is not taken. The folder's own index has no such paragraph, so the result for
    // "/sub/" also shows that the application's index was served there.
    const char* const address = "document.getElementById('route').dataset.done ? location.pathname + location.search : null";
    for (const auto& [target, folder] : {std::pair{"/index.html", "/"}, std::pair{"/sub/index.html?x=1", "/sub/?x=1"}}) {
        const std::string page = chromium.open(at(target), chromium.newContext());
        EXPECT_EQ(chromium.waitFor(page, address).toString().toStdString(), folder) << chromium.log();
    }
}

TEST_F(DashboardPages, PasswordLoginThenTheDashboardApiWithTheSessionCookie)
{
    // The page's script sends no token with its call. A 200 therefore means that the proxy found
    // the session by its cookie and added the Private-Token header itself.
    api.on("/api/v1/canvases", [](const ScriptedApi::Request& r) {
        const auto token = r.headers.find("private-token");
        return token != r.headers.end() && token->second == "tok-ann" ? ScriptedApi::Reply{200, R"([{"id":"c1"}])"}
                                                                       : ScriptedApi::Reply{401, R"({"msg":"no"})"};
    });
    EXPECT_EQ(outcomeOf("/login-then-api?email=ann@brevia.test&password=pw"), R"(login 200 api 200 [{"id":"c1"}])");
    EXPECT_EQ(outcomeOf("/login-then-api?email=ann@brevia.test&password=bad"),
              R"(login 401 api 401 {"msg":"no"})") << "a refused login leaves the browser without a session";
}

TEST_F(DashboardPages, AFormPostedFromAnotherSiteIsRefusedAndTheSessionStays)
{
    // One profile and one page for the whole test: the session must be there when the form is
    // posted and when it is looked at again.
    const std::string profile = chromium.newContext();
    const std::string page = chromium.open(at("/login-then-api?email=ann@brevia.test&password=pw"), profile);
    ASSERT_EQ(chromium.outcome(page).rfind("login 200", 0), 0u);
    // Counted after the login, which is a request to the API as well.
    const size_t before = api.requests().size();

    // The same proxy under the name localhost is another site for the browser.
    const std::string foreign = "http://localhost:" + std::to_string(proxy->port()) + "/elsewhere.html?target=" +
        at("/auth/logout");
    chromium.navigate(page, foreign);
    // The address is checked first, so the foreign page cannot satisfy the wait. In the joined
    // expression && binds more tightly than ?:, so all the conditions together decide between the
    // text and null.
    const QJsonValue refused = chromium.waitFor(
        page, std::string("location.pathname === '/auth/logout' && ") + kPlainText);
    EXPECT_EQ(refused.toString().toStdString(), R"({"msg":"Cross-origin request blocked"})");
    EXPECT_EQ(api.requests().size(), before) << "no logout reached the REST API";

    chromium.navigate(page, at("/signed-in"));
    EXPECT_EQ(chromium.outcome(page), "authenticated true tok-ann");
}

// The REST front end is the scripted API too, which also serves a page on another port of this host:
// the same site for the browser, so the session's cookies go along with that page's form.
class CrossPortPages : public DashboardPages
{
protected:
    // Registered before the base class sets up, like the login. The canvas handler would accept a
    // form that got through, so a failure to refuse it would show in the count.
    void SetUp() override
    {
        api.on("/elsewhere.html", [](const ScriptedApi::Request&) {
            return ScriptedApi::Reply{200, kElsewhere, "text/html; charset=utf-8"};
        });
        api.on("/api/v1/canvases", [](const ScriptedApi::Request&) { return ScriptedApi::Reply{201, R"({"id":"c9"})"}; });
        DashboardPages::SetUp();
    }
    // Sends the proxy's "/api/v1" calls to the scripted API, where canvasesCreated() can see them.
    std::string extraSettings() const override { return R"("RestapiPort":)" + std::to_string(api.port()); }

    size_t canvasesCreated() const
    {
        // Works on a copy of the list. Only a POST to exactly this target counts, because the
        // login is a POST too.
        const auto requests = api.requests();
        return size_t(std::count_if(requests.begin(), requests.end(), [](const ScriptedApi::Request& r) {
            return r.method == "POST" && r.target == "/api/v1/canvases";
        }));
    }
};

TEST_F(CrossPortPages, AFormPostedFromAnotherPortOfThisHostCreatesNoCanvas)
{
    const std::string page = chromium.open(at("/login-then-api?email=ann@brevia.test&password=pw"), chromium.newContext());
    ASSERT_EQ(chromium.outcome(page).rfind("login 200", 0), 0u) << chromium.log();

    // The page comes from the API's port and its form goes to the proxy's. Cookies and their
    // SameSite rule take no notice of ports, so only the proxy's origin check can stop this call.
    chromium.navigate(page, api.url() + "/elsewhere.html?target=" + at("/api/v1/canvases"));
    const QJsonValue refused =
        chromium.waitFor(page, std::string("location.pathname === '/api/v1/canvases' && ") + kPlainText);
    EXPECT_EQ(refused.toString().toStdString(), R"({"msg":"Cross-origin request blocked"})");
    EXPECT_EQ(canvasesCreated(), 0u);

    chromium.navigate(page, at("/signed-in"));
    EXPECT_EQ(chromium.outcome(page), "authenticated true tok-ann") << "the session stays";
}

class SamlPages : public DashboardPages
{
protected:
    std::string extraSettings() const override
    {
        // A run of JSON members without braces, to be joined to the other settings. The identity
        // provider's address is the scripted API, which serves its sign-in page below.
        return R"("SamlEnabled":true,"IdpTargetURL":")" + api.url() +
            R"(/idp/sso","SpEntityID":"brevia-sp","ExternalURL":"http://127.0.0.1")";
    }
    void SetUp() override
    {
        // The identity provider's sign-in page posts its response to the service provider at once.
        // The page is served on the scripted API's thread: the proxy's port reaches it through an atomic,
        // set once the proxy has started.
        api.on("/idp/sso", [this](const ScriptedApi::Request&) {
            // The port is read when the page is asked for, since it is not yet known when this
            // handler is registered. The page's script copies RelayState from its own address into
            // the form, so the proxy gets back the value it sent.
            const std::string acs = "http://127.0.0.1:" + std::to_string(proxyPort.load()) + "/users/login/saml/callback";
            return ScriptedApi::Reply{200,
                "<!doctype html><html><body><form id=\"f\" method=\"POST\" action=\"" + acs +
                    "\"><input type=\"hidden\" name=\"SAMLResponse\" value=\"PFJlc3BvbnNlPm9rPC9SZXNwb25zZT4=\">"
                    "<input type=\"hidden\" name=\"RelayState\" id=\"relay\"></form><script>"
                    "document.getElementById('relay').value = new URLSearchParams(location.search).get('RelayState');"
                    "document.getElementById('f').submit();</script></body></html>",
                "text/html; charset=utf-8"};
        });
        // Gives a token only when the body holds the response as XML text; for any other body the
        // sign-in fails with 403.
        api.on("/api/v1/users/login/saml", [](const ScriptedApi::Request& r) {
            if (r.body.find("<Response>ok</Response>") == std::string::npos)
                return ScriptedApi::Reply{403, "not signed"};
            return ScriptedApi::Reply{200, std::string(R"({"token":"tok-saml","user":)") + kUser + "}"};
        });
        DashboardPages::SetUp();
        // The proxy can be missing if the base class's setup failed, and the test then reports
        // that failure instead of crashing here.
        if (proxy)
            proxyPort = proxy->port();
    }

    std::atomic<int> proxyPort{0};
};

TEST_F(SamlPages, SignInThroughTheIdentityProviderPrimesTheSessionStorage)
{
    // The redirect is "/after-saml" in encoded form. Its flow only reads the session storage, so
    // the token it shows must have been put there on the way.
    const std::string page = chromium.open(at("/auth/saml/login?redirect=%2Fafter-saml"), chromium.newContext());
    EXPECT_EQ(chromium.outcome(page), "token tok-saml method saml") << chromium.log();
    // Taken before the next navigation, while the SAML login is still the last request the API
    // received.
    const auto requests = api.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().body.find("\"inResponseTo\":\"id-"), std::string::npos) << requests.back().body;
    chromium.navigate(page, at("/signed-in"));
    EXPECT_EQ(chromium.outcome(page), "authenticated true tok-saml") << "the gateway's session came with it";
}

TEST_F(DashboardPages, MobileSignInFromTwoBrowserProfiles)
{
    // The phone's page shows its id and then polls, going on while the answer is 204. Once the
    // second profile has logged in and deposited its approval, the poll gives 200 and the phone
    // claims the session, without ever having sent a password.
    const std::string phone = chromium.open(at("/phone"), chromium.newContext());
    const std::string id = chromium.outcome(phone, "mobile-id");
    // Checked before the id goes into the next address, so that an error text there ends the test
    // at once.
    ASSERT_EQ(id.size(), 32u) << id;
    EXPECT_EQ(outcomeOf("/approve?email=ann@brevia.test&password=pw&id=" + id), R"(deposit 200 {"msg":"ok"})");
    EXPECT_EQ(chromium.outcome(phone), "claim 200 ann@brevia.test session true tok-ann");
}

TEST_F(DashboardPages, ALiveCanvasReceivesAWidgetChange)
{
    // The last member makes this an answer that stays open, into which api.write() puts lines
    // later.
    api.on("/api/v1/canvases/", [](const ScriptedApi::Request&) {
        return ScriptedApi::Reply{200, "", "application/x-ndjson", true};
    });
    const std::string page = chromium.open(at("/live?email=ann@brevia.test&password=pw&canvas=c7"), chromium.newContext());
    EXPECT_EQ(chromium.outcome(page, "state"), "joined");
    // "joined" says only that the page has sent its message. The proxy opens the widget stream
    // after that, and a line written before it exists would have nowhere to go.
    ASSERT_TRUE(api.waitForStreams(1));
    const ScriptedApi::Request stream = api.requests().back();
    EXPECT_EQ(stream.target, "/api/v1/canvases/c7/widgets?subscribe=true&annotations=1");
    EXPECT_EQ(stream.headers.at("private-token"), "tok-ann");
    // The line end completes the record. It stands in an ordinary literal because a raw string
    // would keep the backslash and the n as two characters.
    api.write(0, R"({"widget_type":"Note","id":"w1","text":"moved"})" "\n");
    // The data's keys arrive in alphabetical order and not in the order written, so the comparison
    // is with the proxy's own serialization.
    EXPECT_EQ(chromium.outcome(page), R"(widget:update c7 Note {"id":"w1","text":"moved","widget_type":"Note"})");
}

} // namespace
