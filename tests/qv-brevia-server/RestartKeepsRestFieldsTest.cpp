// Every field that the REST API sets, set through the program's public port on each store: users,
// groups and members, API tokens, the server configuration, folder and canvas settings with their
// permissions, and every widget kind with the fields its routes take. Each is read back, then read back
// equal after the program stopped on SIGTERM and started again; an editor whom the owner took the
// right to share from stays without it.
#include "RestProgramFixture.h"

#include "support/HttpTestClient.h"
#include "support/WaitFor.h"
#include "support/server/TestAccount.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>

namespace {

using ProgramTest::Store;
using TestSupport::HttpTestResponse;

// The editor logs in only after the last step has changed the server configuration, so these
// values have to fit it: the addresses lie in the one domain of domain_allow_list, and the
// password has 15 characters with one digit against a min_length of 9 and a min_numeric of 1.
const QString kAdminEmail = QStringLiteral("ada@example.org");
const QString kEditorEmail = QStringLiteral("erin@example.org");
const QString kPassword = QStringLiteral("Seed-password-1");

// A file as the upload routes recognise it: a JPEG head, a PDF, bytes of no known kind.
enum class Upload { None, Jpeg, Pdf, Bytes };

// A change made through the API. "{name}" in the path or body stands for an id kept by an earlier
// step; a step with a keep name keeps its answer's "id" under it. An upload sends the body as the
// "json" part of a multipart form and the file as its "data" part.
struct Step
{
    const char* method;
    const char* path;
    // Holds JSON text that need not be valid until its placeholders are filled. A step with
    // nothing to say still sends "{}".
    const char* body;
    // The default is an empty string and not null, because the test reads the first character to
    // see whether there is a name to keep.
    const char* keep = "";
    Upload upload = Upload::None;
};

// A read, and members its answer must hold once the steps ran (ids filled in as in a step).
struct Read
{
    // The unfilled path is also the key under which the first answer is remembered, so each path
    // may stand in kReads only once: a second entry would overwrite the answer of the first.
    const char* path;
    // Names just the members worth checking by value. With "[]" the first check asks only that the
    // answer is an array; its content is then covered by the comparison across the restart.
    const char* expected;
};

// Nine floats per point: in, point and out of a Bézier node.
#define POINTS "[[0,0,0,10,20,0,0,0,0],[0,0,0,30,40,0,0,0,0]]"

// The steps run from top to bottom as the administrator, and a placeholder works only below the
// step that keeps its name; {admin} and {editor} are there from SetUp. Account, group and token
// ids are numbers, so they stand bare in a body, as in "id":{editor}, while canvas, folder and
// widget ids are strings and stand inside quotes. Most things are made with one value and then
// patched to another, so that a lost change shows up as the old value. The copy comes after the
// widgets because it is to contain them.
const Step kSteps[] = {
    // Accounts
    {"POST", "/api/v1/users", R"({"name":"Bo Builder","email":"bo@example.org","password":"Bo-password-12"})", "bo"},
    {"PATCH", "/api/v1/users/{editor}", R"({"name":"Erin E. Editor"})"},
    {"PATCH", "/api/v1/users/{bo}", R"({"admin":true})"},
    {"POST", "/api/v1/users/{bo}/block", "{}"},
    {"POST", "/api/v1/groups", R"({"name":"Designers","description":"Draws"})", "group"},
    {"PATCH", "/api/v1/groups/{group}", R"({"name":"Plan designers","description":"Draws plans"})"},
    {"POST", "/api/v1/groups/{group}/members", R"({"id":{editor}})"},
    {"POST", "/api/v1/users/{admin}/access-tokens", R"({"description":"ci"})", "token"},
    {"PATCH", "/api/v1/users/{admin}/access-tokens/{token}", R"({"description":"ci runner"})"},
    // Folders
    {"POST", "/api/v1/canvas-folders", R"({"name":"Plans"})", "folder"},
    {"PATCH", "/api/v1/canvas-folders/{folder}", R"({"name":"Plans 2026"})"},
    {"POST", "/api/v1/canvas-folders/{folder}/permissions",
     R"({"editors_can_share":false,"users":[{"id":{editor},"permission":"edit"}],"groups":[{"id":{group},"permission":"view"}]})"},
    // Canvases
    {"POST", "/api/v1/canvases", R"({"name":"Site","folder_id":"{folder}"})", "canvas"},
    {"PATCH", "/api/v1/canvases/{canvas}", R"({"name":"Site plan"})"},
    {"POST", "/api/v1/canvases/{canvas}/permissions",
     R"({"editors_can_share":false,"link_permission":"view","users":[{"id":{editor},"permission":"edit"}],"groups":[{"id":{group},"permission":"edit"}]})"},
    {"PATCH", "/api/v1/canvases/{canvas}/color-presets",
     R"({"annotation":["#ff0000ff","#00ff00ff"],"note_background":["#ffee00ff"],"note_text":["#101010ff"]})"},
    {"PATCH", "/api/v1/canvases/{canvas}/background",
     R"({"type":"haze","background_color":"#223344ff","grid":{"visible":true,"color":"#445566ff"},"haze":{"color1":"#102030ff","color2":"#405060ff","speed":0.5,"scale":2}})"},
    {"POST", "/api/v1/canvases", R"({"name":"Demo","folder_id":"{folder}"})", "demo"},
    {"PATCH", "/api/v1/canvases/{demo}", R"({"mode":"demo"})"},
    // Widgets
    {"POST", "/api/v1/canvases/{canvas}/notes",
     R"({"text":"Hello","title":"Gate","background_color":"#ffcc00ff","text_color":"#112233ff","location":{"x":100,"y":200},"size":{"width":320,"height":240},"scale":1.5,"depth":3,"pinned":true})",
     "note"},
    {"PATCH", "/api/v1/canvases/{canvas}/notes/{note}", R"({"text":"Hello again","title":"Main gate"})"},
    {"POST", "/api/v1/canvases/{canvas}/browsers",
     R"({"url":"https://example.org/plan","transparent_mode":true,"location":{"x":-300,"y":50},"size":{"width":1280,"height":720}})",
     "browser"},
    {"PATCH", "/api/v1/canvases/{canvas}/browsers/{browser}",
     R"({"main_frame_scroll_offset":{"x":0,"y":120},"scale":0.75,"depth":4})"},
    {"POST", "/api/v1/canvases/{canvas}/anchors", R"({"anchor_name":"Entrance","location":{"x":10,"y":20}})", "anchor"},
    {"PATCH", "/api/v1/canvases/{canvas}/anchors/{anchor}", R"({"anchor_name":"Main entrance","pinned":true})"},
    {"POST", "/api/v1/canvases/{canvas}/video-inputs", R"({"source":"cam-1","host-id":"host-7","title":"Camera"})",
     "input"},
    {"PATCH", "/api/v1/canvases/{canvas}/video-inputs/{input}", R"({"title":"Front camera"})"},
    {"POST", "/api/v1/canvases/{canvas}/ip-videos", R"({"source":"rtsp://cam.example.org/1","title":"Gate feed"})",
     "ipvideo"},
    {"PATCH", "/api/v1/canvases/{canvas}/ip-videos/{ipvideo}", R"({"source":"rtsp://cam.example.org/2"})"},
    {"POST", "/api/v1/canvases/{canvas}/rdp-connections", R"({"connection-name":"Build box","title":"Remote"})", "rdp"},
    {"PATCH", "/api/v1/canvases/{canvas}/rdp-connections/{rdp}", R"({"connection-name":"Build box 2"})"},
    {"POST", "/api/v1/canvases/{canvas}/tables", R"({"title":"Schedule","grid_size":{"columns":3,"rows":2}})", "table"},
    {"PATCH", "/api/v1/canvases/{canvas}/tables/{table}", R"({"title":"Weekly schedule"})"},
    {"POST", "/api/v1/canvases/{canvas}/images",
     R"({"title":"Photo","original_filename":"gate.jpg","location":{"x":400,"y":-200},"scale":2,"pinned":true})", "image",
     Upload::Jpeg},
    {"PATCH", "/api/v1/canvases/{canvas}/images/{image}", R"({"title":"Gate photo","depth":5})"},
    {"POST", "/api/v1/canvases/{canvas}/pdfs", R"({"title":"Drawing","original_filename":"plan.pdf","index":1})", "pdf",
     Upload::Pdf},
    {"PATCH", "/api/v1/canvases/{canvas}/pdfs/{pdf}", R"({"original_filename":"plan-b.pdf","index":0})"},
    {"POST", "/api/v1/canvases/{canvas}/videos",
     R"({"title":"Walk","original_filename":"walk.mp4","playback_state":"PAUSED","seek_position":5})", "video",
     Upload::Bytes},
    {"PATCH", "/api/v1/canvases/{canvas}/videos/{video}", R"({"muted":true,"playback_position":7.5})"},
    {"POST", "/api/v1/canvases/{canvas}/pdfs/{pdf}/annotations",
     R"({"points":)" POINTS R"(,"line_color":"#00ffffff","page":1})", "pdfAnnotation"},
    {"POST", "/api/v1/canvases/{canvas}/connectors",
     R"({"src":{"id":"{note}","rel_location":{"x":0.5,"y":0},"auto_location":false,"tip":"none"},"dst":{"id":"{browser}","tip":"solid-equilateral-triangle"},"line_width":4,"line_color":"#00ff00ff"})",
     "connector"},
    {"POST", "/api/v1/canvases/{canvas}/notes/{note}/annotations", R"({"points":)" POINTS R"(,"line_color":"#0000ffff"})",
     "annotation"},
    {"POST", "/api/v1/canvases/{canvas}/shared-canvas/annotations",
     R"({"points":)" POINTS R"(,"line_color":"#ff00ffff"})", "sharedAnnotation"},
    // The copy of a canvas with all of the above.
    {"POST", "/api/v1/canvases/{canvas}/copy", R"({"folder_id":"{folder}"})", "copy"},
    // The server configuration, last: its password rules apply to the accounts made above.
    {"PATCH", "/api/v1/server-config",
     R"({"server_name":"Atelier","authentication":{"require_admin_approval":true,"domain_allow_list":["example.org"],"password":{"min_length":9,"min_numeric":1,"password_history_count":3}},"email":{"smtp_host":"mail.example.org","smtp_port":2525,"mail_sender_name":"Atelier","mail_sender_address":"atelier@example.org"},"canvas":{"default_pen_color_presets":["#ff0000ff"]}})"},
};

// The expected values are those left after the last step that touched them: the PDF is made with
// index 1 and patched to 0, so 0 is expected, and the video answers playback_position 7.5 from its
// patch. A new or changed step needs its final value here, or the field is compared only across
// the restart. The connector is read through the list of its canvas, where an element with its
// kept id must hold the other members too.
const Read kReads[] = {
    {"/api/v1/users/{editor}", R"({"name":"Erin E. Editor","email":"erin@example.org","admin":false})"},
    {"/api/v1/users/{bo}", R"({"name":"Bo Builder","admin":true,"blocked":true})"},
    {"/api/v1/groups/{group}", R"({"name":"Plan designers","description":"Draws plans"})"},
    {"/api/v1/groups/{group}/members", R"([{"id":{editor}}])"},
    {"/api/v1/users/{admin}/access-tokens/{token}", R"({"description":"ci runner"})"},
    {"/api/v1/canvas-folders/{folder}", R"({"name":"Plans 2026"})"},
    {"/api/v1/canvas-folders/{folder}/permissions", R"({"editors_can_share":false})"},
    {"/api/v1/canvases/{canvas}", R"({"name":"Site plan","folder_id":"{folder}","mode":"normal"})"},
    {"/api/v1/canvases/{canvas}/permissions", R"({"editors_can_share":false,"link_permission":"view"})"},
    {"/api/v1/canvases/{canvas}/color-presets",
     R"({"annotation":["#ff0000ff","#00ff00ff"],"note_background":["#ffee00ff"],"note_text":["#101010ff"]})"},
    {"/api/v1/canvases/{canvas}/background",
     R"({"type":"haze","background_color":"#223344ff","grid":{"visible":true,"color":"#445566ff"},"haze":{"color1":"#102030ff","color2":"#405060ff","speed":0.5,"scale":2}})"},
    {"/api/v1/canvases/{demo}", R"({"name":"Demo","mode":"demo"})"},
    {"/api/v1/canvases/{canvas}/notes/{note}",
     R"({"text":"Hello again","title":"Main gate","background_color":"#ffcc00ff","text_color":"#112233ff","auto_text_color":false,"location":{"x":100,"y":200},"size":{"width":320,"height":240},"scale":1.5,"depth":3,"pinned":true})"},
    {"/api/v1/canvases/{canvas}/browsers/{browser}",
     R"({"url":"https://example.org/plan","transparent_mode":true,"main_frame_scroll_offset":{"x":0,"y":120},"location":{"x":-300,"y":50},"size":{"width":1280,"height":720},"scale":0.75,"depth":4})"},
    {"/api/v1/canvases/{canvas}/anchors/{anchor}", R"({"anchor_name":"Main entrance","pinned":true,"location":{"x":10,"y":20}})"},
    {"/api/v1/canvases/{canvas}/video-inputs/{input}", R"({"source":"cam-1","host-id":"host-7","title":"Front camera"})"},
    {"/api/v1/canvases/{canvas}/ip-videos/{ipvideo}", R"({"source":"rtsp://cam.example.org/2","title":"Gate feed"})"},
    {"/api/v1/canvases/{canvas}/rdp-connections/{rdp}", R"({"connection-name":"Build box 2","title":"Remote"})"},
    {"/api/v1/canvases/{canvas}/tables/{table}", R"({"title":"Weekly schedule","grid_size":{"columns":3,"rows":2}})"},
    {"/api/v1/canvases/{canvas}/tables/{table}/cells", "[]"},
    {"/api/v1/canvases/{canvas}/images/{image}",
     R"({"title":"Gate photo","original_filename":"gate.jpg","location":{"x":400,"y":-200},"scale":2,"pinned":true,"depth":5})"},
    {"/api/v1/canvases/{canvas}/pdfs/{pdf}", R"({"title":"Drawing","original_filename":"plan-b.pdf","index":0})"},
    {"/api/v1/canvases/{canvas}/videos/{video}",
     R"({"title":"Walk","original_filename":"walk.mp4","playback_state":"PAUSED","playback_position":7.5,"muted":true})"},
    {"/api/v1/canvases/{canvas}/pdfs/{pdf}/annotations/{pdfAnnotation}", R"({"line_color":"#00ffffff","page":1})"},
    {"/api/v1/canvases/{canvas}/connectors",
     R"([{"id":"{connector}","line_width":4,"line_color":"#00ff00ff","src":{"id":"{note}","rel_location":{"x":0.5,"y":0},"auto_location":false,"tip":"none"},"dst":{"id":"{browser}","tip":"solid-equilateral-triangle"}}])"},
    {"/api/v1/canvases/{canvas}/notes/{note}/annotations/{annotation}", R"({"line_color":"#0000ffff"})"},
    {"/api/v1/canvases/{canvas}/shared-canvas/annotations/{sharedAnnotation}", R"({"line_color":"#ff00ffff"})"},
    {"/api/v1/canvases/{canvas}/widgets", "[]"},
    {"/api/v1/canvases/{copy}", R"({"folder_id":"{folder}"})"},
    {"/api/v1/canvases/{copy}/permissions", R"({"editors_can_share":false,"link_permission":"view"})"},
    {"/api/v1/canvases/{copy}/widgets", "[]"},
    {"/api/v1/server-config",
     R"({"server_name":"Atelier","authentication":{"require_admin_approval":true,"domain_allow_list":["example.org"],"password":{"min_length":9,"min_numeric":1,"password_history_count":3}},"email":{"smtp_host":"mail.example.org","smtp_port":2525,"mail_sender_name":"Atelier","mail_sender_address":"atelier@example.org"},"canvas":{"default_pen_color_presets":["#ff0000ff"]}})"},
};

// Text that is not valid JSON gives a null value, which then fails as "is not an object" or "is
// not an array" when such a value is expected.
QJsonValue parsed(const QByteArray& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (document.isArray())
        return document.array();
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue();
}

// Where the answer lacks a member of the expected value or holds another value there; empty when it
// holds them all. An expected array matches an answer's array that has an element holding each of its
// elements.
QString mismatch(const QJsonValue& actual, const QJsonValue& expected, const QString& where = QStringLiteral("$"))
{
    // Walks only the members of the expected object, so further members of the answer are ignored.
    // The path grows with each level: if the background held a speed of 0.6 where 0.5 is wanted,
    // the result would be "$.haze.speed is 0.6". The first difference found ends the search.
    if (expected.isObject()) {
        if (!actual.isObject())
            return where + QStringLiteral(" is not an object");
        const QJsonObject object = actual.toObject();
        const QJsonObject wanted = expected.toObject();
        for (auto it = wanted.begin(); it != wanted.end(); ++it) {
            const QString inner = mismatch(object.value(it.key()), it.value(), where + QLatin1Char('.') + it.key());
            if (!inner.isEmpty())
                return inner;
        }
        return {};
    }
    // Neither the order nor the number of elements counts here, and one element of the answer may
    // satisfy several wanted ones. An empty wanted array therefore accepts every array.
    if (expected.isArray()) {
        if (!actual.isArray())
            return where + QStringLiteral(" is not an array");
        for (const QJsonValue& wanted : expected.toArray()) {
            bool found = false;
            for (const QJsonValue& element : actual.toArray())
                found = found || mismatch(element, wanted).isEmpty();
            // The wanted element is wrapped in an array for the message because a QJsonDocument
            // holds only an array or an object at its top, while the element may be a plain string
            // such as a colour.
            if (!found)
                return where + QStringLiteral(" has no element holding ") +
                       QString::fromUtf8(QJsonDocument(QJsonArray{wanted}).toJson(QJsonDocument::Compact));
        }
        return {};
    }
    // The comparison includes the type, so the string "3" does not match the number 3. A member
    // that the answer lacks arrives here as an undefined value, which equals no expected scalar;
    // its message ends after "is " with nothing behind it.
    if (actual != expected)
        return where + QStringLiteral(" is ") + actual.toVariant().toString();
    return {};
}

// The members whose values a read may give differently without anything having changed: when an
// account last logged in, and the widgets' depths, which a canvas spreads when it loads (a widget
// made without a depth has 0, below the lowest a loaded canvas keeps). Lists are taken in the order
// of their elements' ids, since a loaded tree may list them in another order.
QJsonValue withoutVolatile(const QJsonValue& value)
{
    // The elements are cleaned before they are sorted, so nested lists are in order as well. Ids
    // are compared as text, which puts 10 before 2; that is enough, since both sides of the
    // comparison are sorted alike. Elements without an id, such as the colours of a preset, all
    // have an empty key and keep their order thanks to the stable sort, so a changed order of
    // presets is still noticed.
    if (value.isArray()) {
        QList<QJsonValue> elements;
        for (const QJsonValue& element : value.toArray())
            elements.append(withoutVolatile(element));
        std::stable_sort(elements.begin(), elements.end(), [](const QJsonValue& a, const QJsonValue& b) {
            return a.toObject().value(QStringLiteral("id")).toVariant().toString() <
                   b.toObject().value(QStringLiteral("id")).toVariant().toString();
        });
        QJsonArray array;
        for (const QJsonValue& element : elements)
            array.append(element);
        return array;
    }
    if (!value.isObject())
        return value;
    QJsonObject object = value.toObject();
    // Because the function calls itself for every member and element, these two names are dropped
    // at any depth of the answer and not only at its top.
    object.remove(QStringLiteral("last_login"));
    object.remove(QStringLiteral("depth"));
    // Replaces values in place under unchanged keys, so the iterator stays valid while the object
    // is being written to.
    for (auto it = object.begin(); it != object.end(); ++it)
        *it = withoutVolatile(*it);
    return object;
}

// Seeds an administrator and an editor, then lets a test drive the program with requests whose
// placeholders are filled from m_ids. The ids live in the fixture and not in the program, so the
// same paths can be sent again after the restart.
class RestartKeepsRestFields : public ProgramTest::RestProgramFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // A fatal failure or a skip inside the called SetUp only leaves that function, so it has
        // to be checked here before a server is started on a store that may not be ready.
        if (HasFatalFailure() || IsSkipped())
            return;
        // The first accounts are made through a server inside the test process, since the API
        // calls of the tests need an administrator who can already log in. It is stopped again
        // before any test starts the program.
        auto server = libraryServer();
        ASSERT_TRUE(server->start());
        m_ids["admin"] =
            QByteArray::number(TestSupport::TestAccount::create(*server, QStringLiteral("Ada Admin"), kAdminEmail, kPassword, true).id);
        m_ids["editor"] = QByteArray::number(
            TestSupport::TestAccount::create(*server, QStringLiteral("Erin Editor"), kEditorEmail, kPassword, false).id);
        server->stop();
        writeRestConfig();
    }

    // Hides the fixture's stop to keep the log it returns. Each call replaces m_log, so a check of
    // the log has to come after the stop of the run it is about and before the next stop.
    void stop(std::unique_ptr<ProgramTest::RunningProgram>& program) { m_log = RestProgramFixture::stop(program); }

    // Replaces a name only where it stands directly between braces, so the braces of the JSON
    // itself are left alone: with editor as 2, {"id":{editor}} becomes {"id":2}. A name that has
    // not been kept yet stays in the text as it is.
    QByteArray filled(const char* text) const
    {
        QByteArray result(text);
        for (const auto& [name, id] : m_ids)
            result.replace("{" + name + "}", id);
        return result;
    }

    // Fills in the path but not the body, so callers pass a body with placeholders through filled
    // first. Uploads do not go through call because they need a content type of their own, whose
    // boundary must be the one that multipart writes.
    HttpTestResponse send(const std::string& token, const char* method, const char* path, const QByteArray& body = {},
                          Upload upload = Upload::None)
    {
        if (upload == Upload::None)
            return call(token, method, filled(path), body);
        TestSupport::HttpTestClient http(m_port);
        const std::map<std::string, std::string> headers{
            {"Private-Token", token}, {"Content-Type", "multipart/form-data; boundary=RestartBoundary"}};
        return http.request(method, filled(path).toStdString(), headers, multipart(body, upload));
    }

    // Builds the form by hand: each part starts with two dashes and the boundary, a blank line
    // separates its headers from its content, and the closing boundary has two more dashes at its
    // end. The line breaks must be CRLF, and the one before a boundary is not part of the content.
    static QByteArray multipart(const QByteArray& json, Upload upload)
    {
        QByteArray data;
        switch (upload) {
        case Upload::Jpeg:
            data = QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000ffdb004300") + QByteArray(64, '\x10');
            break;
        case Upload::Pdf:
            data = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
            break;
        // Serves Upload::Bytes; send handles Upload::None before it gets here.
        default:
            data = QByteArray(256, '\x5a');
            break;
        }
        return "--RestartBoundary\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n" + json +
               "\r\n--RestartBoundary\r\nContent-Disposition: form-data; name=\"data\"; filename=\"file\"\r\n"
               "Content-Type: application/octet-stream\r\n\r\n" +
               data + "\r\n--RestartBoundary--\r\n";
    }

    // This overload hides the fixture's login, which takes a password too, so that one must be
    // called by its qualified name.
    std::string login(const QString& email) const { return RestProgramFixture::login(email, kPassword); }

    // The answer to the editor's attempt to give a third user a right on the canvas.
    HttpTestResponse editorSharing()
    {
        // Logs in anew on each call, because it is used both before and after the restart. The ids
        // of the canvas and of the third user must have been kept by then, so it can only follow
        // the steps.
        const std::string token = login(kEditorEmail);
        return send(token, "POST", "/api/v1/canvases/{canvas}/permissions",
                    filled(R"({"users":[{"id":{bo},"permission":"view"}]})"));
    }

    std::map<QByteArray, QByteArray> m_ids;
    QString m_log;
};

TEST_P(RestartKeepsRestFields, EveryFieldSetThroughTheApiReadsBackEqualAfterARestart)
{
    auto program = startRestProgram();
    const std::string admin = login(kAdminEmail);
    // The first step that fails ends the test, since later steps would send placeholders that were
    // never filled.
    for (const Step& step : kSteps) {
        SCOPED_TRACE(std::string(step.method) + " " + step.path);
        const HttpTestResponse r = send(admin, step.method, step.path, filled(step.body), step.upload);
        ASSERT_EQ(r.status, 200) << r.body.constData();
        const QJsonObject answer = parsed(r.body).toObject();
        // Goes through a variant because ids come as numbers or as strings; QJsonValue's own
        // toString would give an empty string for a number.
        if (*step.keep)
            m_ids[step.keep] = answer.value(QStringLiteral("id")).toVariant().toString().toUtf8();
        // The creation answer carries the token's text beside its id, and the later requests need
        // that text to sign in, so it is kept under a name of its own.
        if (QByteArray(step.keep) == "token")
            m_ids["plainToken"] = answer.value(QStringLiteral("plain_token")).toString().toUtf8();
    }

    std::map<std::string, QJsonValue> before;
    for (const Read& read : kReads) {
        SCOPED_TRACE(read.path);
        const HttpTestResponse r = send(admin, "GET", read.path);
        ASSERT_EQ(r.status, 200) << r.body.constData();
        const QJsonValue answer = parsed(r.body);
        const QJsonValue expected = parsed(filled(read.expected));
        ASSERT_FALSE(expected.isUndefined()) << read.expected;
        // Checks the answer as it came, before the depths are removed. The expected depths of the
        // note (3), the browser (4) and the image (5) are thus checked here, though not in the
        // comparison after the restart.
        EXPECT_EQ(mismatch(answer, expected).toStdString(), "") << r.body.constData();
        before[read.path] = withoutVolatile(answer);
    }
    // The editor may edit the canvas, but its permissions were set with editors_can_share false.
    // The answer is kept so that the refusal after the restart can be compared with it, text
    // included.
    const HttpTestResponse refused = editorSharing();
    EXPECT_NE(refused.status, 200) << refused.body.constData();
    stop(program);
    EXPECT_EQ(m_log.count(QStringLiteral("has no attribute")), 0) << m_log.toStdString();

    program = startRestProgram();
    // The API token made before the restart still signs its owner in.
    const std::string token = m_ids["plainToken"].toStdString();
    for (const Read& read : kReads) {
        SCOPED_TRACE(read.path);
        const HttpTestResponse r = send(token, "GET", read.path);
        ASSERT_EQ(r.status, 200) << r.body.constData();
        // Both sides are compared as indented JSON text, so that a failure shows the lines that
        // differ. Qt keeps the keys of an object sorted, so equal values give equal text.
        EXPECT_EQ(QJsonDocument::fromVariant(withoutVolatile(parsed(r.body)).toVariant()).toJson().toStdString(),
                  QJsonDocument::fromVariant(before[read.path].toVariant()).toJson().toStdString());
    }
    const HttpTestResponse refusedAgain = editorSharing();
    EXPECT_EQ(refusedAgain.status, refused.status);
    EXPECT_EQ(refusedAgain.body, refused.body);
    stop(program);
    EXPECT_EQ(m_log.count(QStringLiteral("has no attribute")), 0) << m_log.toStdString();
}

// Each new canvas reads back changed no earlier than it was made, before and after a restart, which gives
// both times back as they were.
TEST_P(RestartKeepsRestFields, ANewCanvasIsChangedNoEarlierThanItWasMadeAcrossARestart)
{
    auto program = startRestProgram();
    const std::string admin = login(kAdminEmail);
    constexpr int kCanvases = 20;
    // Uses EXPECT and not ASSERT because a fatal assertion can only stand in a function that
    // returns void, while this one returns the pair of times.
    const auto times = [&](const std::string& token, const QByteArray& id) {
        const QByteArray path = "/api/v1/canvases/" + id;
        const HttpTestResponse r = send(token, "GET", path.constData());
        EXPECT_EQ(r.status, 200) << r.body.constData();
        const QJsonObject canvas = parsed(r.body).toObject();
        return std::make_pair(canvas.value(QStringLiteral("created_at")).toString(),
                              canvas.value(QStringLiteral("modified_at")).toString());
    };
    std::map<QByteArray, std::pair<QString, QString>> before;
    for (int i = 0; i < kCanvases; ++i) {
        const HttpTestResponse r =
            send(admin, "POST", "/api/v1/canvases", QByteArray(R"({"name":"Times )") + QByteArray::number(i) + "\"}");
        ASSERT_EQ(r.status, 200) << r.body.constData();
        const QByteArray id = parsed(r.body).toObject().value(QStringLiteral("id")).toString().toUtf8();
        const auto [created, modified] = times(admin, id);
        // A member missing from the answer reads as an empty string, so without this check two
        // missing times could pass for equal ones.
        ASSERT_FALSE(created.isEmpty()) << r.body.constData();
        // Compares points in time and not text, keeping the milliseconds; equal times are
        // accepted.
        EXPECT_LE(QDateTime::fromString(created, Qt::ISODateWithMs), QDateTime::fromString(modified, Qt::ISODateWithMs))
            << created.toStdString() << " " << modified.toStdString();
        // Keeps the text as it was answered, so after the restart even a time given with less
        // precision counts as a difference.
        before[id] = {created, modified};
    }
    stop(program);

    program = startRestProgram();
    const std::string token = login(kAdminEmail);
    for (const auto& [id, made] : before)
        EXPECT_EQ(times(token, id), made) << id.constData();
    stop(program);
}

// Runs each test of the fixture once per store, with storeName giving the ending of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Stores, RestartKeepsRestFields, ::testing::Values(Store::Json, Store::Postgres),
                         ProgramTest::storeName);

} // namespace
