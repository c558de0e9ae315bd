// The dashboard's files through the proxy's public port as a browser's cache and a download manager
// ask for them: the index file's address redirected to its folder, Last-Modified with the conditional
// requests it answers, byte ranges, HEAD, and the content types of the dashboard's kinds of file.
#include "ProxyFixture.h"
#include "WebBrowser.h"

#include <QDir>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

namespace {

// The same moment as kModifiedText, and kBefore is one second earlier. HTTP dates count whole
// seconds, so that is the smallest difference a conditional request can express. The three have to
// change together.
constexpr time_t kModified = 1700000000;
const char* const kModifiedText = "Tue, 14 Nov 2023 22:13:20 GMT";
const char* const kBefore = "Tue, 14 Nov 2023 22:13:19 GMT";
// The range cases rely on the length and on the positions: bytes 0-1 are "co", bytes 6-8 are
// "das", and byte 47 is the final line end.
const std::string kScript = "const dashboard = 'abcdefghijklmnopqrstuvwxyz';\n"; // 48 bytes

class DashboardFiles : public ::testing::Test
{
protected:
    // The files are written before the proxy starts. The log recorder is one instance shared by
    // the whole process, so lines from an earlier test are cleared first.
    void SetUp() override
    {
        LogRecorder::instance().clear();
        ASSERT_TRUE(dir.isValid());
        write("index.html", "<html>index</html>");
        write("app.js", kScript);
        ASSERT_TRUE(QDir(dir.path()).mkpath("sub"));
        write("sub/index.html", "<html>sub</html>");
        proxy = std::make_unique<RunningProxy>(R"("BindAddress":"127.0.0.1","StaticPath":")" + dir.path().toStdString() +
                                               "\"");
    }
    void TearDown() override
    {
        // The proxy is stopped before the log is cleared, so what it writes while stopping is
        // cleared too.
        proxy.reset();
        LogRecorder::instance().clear();
    }
    // Sets the file's date explicitly; left to the clock, the dates expected in the answers would
    // differ with every run.
    void write(const std::string& name, const std::string& bytes, time_t modified = kModified)
    {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        // The temporary stream is closed at the end of this statement. Were it still open below,
        // its later flush would replace the date just set.
        std::ofstream(path, std::ios::binary) << bytes;
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // Each call uses a new browser, so no cookie from one request goes along with the next, and it
    // sends just the headers the test names.
    WebBrowser::Answer get(const std::string& target, std::vector<std::string> headers = {},
                           const std::string& method = "GET")
    {
        WebBrowser::Options options;
        options.origin.clear();
        options.extraHeaders = std::move(headers);
        return WebBrowser(proxy->port()).request(method, target, {}, options);
    }

    QTemporaryDir dir;
    std::unique_ptr<RunningProxy> proxy;
};

TEST_F(DashboardFiles, AnIndexFileAddressRedirectsToItsFolderWithTheQuery)
{
    // The query is carried over as written, with "%20" left encoded, and the path is cleaned
    // before the file name is cut off, so "/sub/./index.html" gives "/sub/" as well.
    const struct
    {
        const char* target;
        const char* location;
    } cases[] = {
        {"/index.html", "/"},
        {"/index.html?x=1", "/?x=1"},
        {"/sub/index.html", "/sub/"},
        {"/sub/index.html?x=1&y=%20", "/sub/?x=1&y=%20"},
        {"/sub/./index.html", "/sub/"},
        {"//sub/index.html", "/sub/"}, // never "//sub/": that would name another host
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto a = get(c.target);
        EXPECT_EQ(a.status, 301);
        EXPECT_EQ(a.header("Location"), c.location);
    }
    // The folder has an index.html of its own with the text "sub", so this body shows that it is
    // not the one served.
    const auto folder = get("/sub/?x=1");
    EXPECT_EQ(folder.status, 200);
    EXPECT_EQ(folder.body, "<html>index</html>") << "a folder gets the application's index";
}

TEST_F(DashboardFiles, LastModifiedAnswersConditionalRequests)
{
    const auto plain = get("/app.js");
    ASSERT_EQ(plain.status, 200);
    EXPECT_EQ(plain.header("Last-Modified"), kModifiedText);
    EXPECT_EQ(plain.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(plain.body, kScript);

    // A date equal to the file's counts as not modified since: If-Modified-Since gives 304 and
    // If-Unmodified-Since lets the request pass. One second earlier turns these into 200 and 412.
    // The first three rows write one moment in the three date forms HTTP allows, and a date that
    // cannot be read is ignored.
    const struct
    {
        const char* name;
        std::vector<std::string> headers;
        int status;
    } cases[] = {
        {"modifiedSinceThen", {std::string("If-Modified-Since: ") + kModifiedText}, 304},
        {"modifiedSinceInTheOldForm", {"If-Modified-Since: Tuesday, 14-Nov-23 22:13:20 GMT"}, 304},
        {"modifiedSinceInAsctimeForm", {"If-Modified-Since: Tue Nov 14 22:13:20 2023"}, 304},
        {"modifiedSinceBefore", {std::string("If-Modified-Since: ") + kBefore}, 200},
        {"modifiedSinceUnreadable", {"If-Modified-Since: yesterday"}, 200},
        {"unmodifiedSinceThen", {std::string("If-Unmodified-Since: ") + kModifiedText}, 200},
        {"unmodifiedSinceBefore", {std::string("If-Unmodified-Since: ") + kBefore}, 412},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = get("/app.js", c.headers);
        EXPECT_EQ(a.status, c.status);
        // Neither the 304 nor the 412 carries a body.
        EXPECT_EQ(a.body, c.status == 200 ? kScript : "");
        if (c.status == 304) {
            EXPECT_EQ(a.header("Last-Modified"), kModifiedText);
            EXPECT_EQ(a.headers.count("content-length"), 0u) << "a 304 answer has no body length";
        }
    }

    // A client route is answered with the index, and so with the index's date.
    const auto route = get("/canvases/1234", {std::string("If-Modified-Since: ") + kModifiedText});
    EXPECT_EQ(route.status, 304);

    // The file changed: the old date no longer holds.
    write("app.js", "changed();\n", kModified + 60);
    // The proxy has kept running since the first answer, so it must notice the new date and
    // content by itself. Sixty seconds more turn 22:13:20 into 22:14:20.
    const auto changed = get("/app.js", {std::string("If-Modified-Since: ") + kModifiedText});
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.header("Last-Modified"), "Tue, 14 Nov 2023 22:14:20 GMT");
    EXPECT_EQ(changed.body, "changed();\n");
}

TEST_F(DashboardFiles, ByteRanges)
{
    // Both ends of a range are included: 0-4 is five bytes and 17-42 is 42 - 17 + 1 = 26. "-3"
    // asks for the last three, 45 to 47. An end past the file is clipped to 47, but a start at 48
    // lies behind the last byte and gives 416 with only the size.
    const struct
    {
        const char* name;
        std::vector<std::string> headers;
        int status;
        std::string body;
        // Empty when the answer must not have the header, as with a whole file.
        const char* contentRange;
    } cases[] = {
        {"firstBytes", {"Range: bytes=0-4"}, 206, kScript.substr(0, 5), "bytes 0-4/48"},
        {"middle", {"Range: bytes=17-42"}, 206, kScript.substr(17, 26), "bytes 17-42/48"},
        {"toTheEnd", {"Range: bytes=40-"}, 206, kScript.substr(40), "bytes 40-47/48"},
        {"lastBytes", {"Range: bytes=-3"}, 206, kScript.substr(45), "bytes 45-47/48"},
        {"clippedToTheFile", {"Range: bytes=44-1000"}, 206, kScript.substr(44), "bytes 44-47/48"},
        {"pastTheEnd", {"Range: bytes=48-"}, 416, "", "bytes */48"},
        {"otherUnitIgnored", {"Range: lines=0-1"}, 200, kScript, ""},
        {"ifRangeSameDate", {"Range: bytes=0-4", std::string("If-Range: ") + kModifiedText}, 206, kScript.substr(0, 5),
         "bytes 0-4/48"},
        {"ifRangeOtherDateGivesAll", {"Range: bytes=0-4", std::string("If-Range: ") + kBefore}, 200, kScript, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = get("/app.js", c.headers);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.header("Content-Range"), c.contentRange);
        // For a 416 only the status and Content-Range are checked.
        if (c.status != 416) {
            EXPECT_EQ(a.body, c.body);
            // The length of the part sent, not of the file.
            EXPECT_EQ(a.header("Content-Length"), std::to_string(c.body.size()));
            EXPECT_EQ(a.header("Content-Type"), "text/javascript");
        }
    }

    // Several ranges come as the parts of one answer, each with the file's type.
    const auto several = get("/app.js", {"Range: bytes=0-1,6-8"});
    EXPECT_EQ(several.status, 206);
    EXPECT_EQ(several.header("Content-Type").rfind("multipart/byteranges; boundary=", 0), 0u);
    EXPECT_NE(several.body.find("Content-Type: text/javascript\r\nContent-Range: bytes 0-1/48\r\n\r\nco\r\n"),
              std::string::npos) << several.body;
    EXPECT_NE(several.body.find("Content-Range: bytes 6-8/48\r\n\r\ndas\r\n"), std::string::npos) << several.body;
}

TEST_F(DashboardFiles, HeadAnswersAndConditionalAnswersKeepTheConnection)
{
    // Three requests on one connection: a HEAD, a conditional GET and a plain one. A body after
    // either of the first two would be read as the start of the next answer.
    TcpClient client("127.0.0.1", proxy->port());
    client.send("HEAD /app.js HTTP/1.1\r\nHost: proxy.test\r\n\r\n"
                "GET /app.js HTTP/1.1\r\nHost: proxy.test\r\nIf-Modified-Since: " +
                std::string(kModifiedText) +
                "\r\n\r\n"
                "GET /app.js HTTP/1.1\r\nHost: proxy.test\r\nConnection: close\r\n\r\n");
    const std::string all = client.readToEnd();
    const size_t second = all.find("HTTP/1.1 304");
    // Starts at 1 to skip the status line of the HEAD answer, which is also a 200; the 304 in
    // between does not match.
    const size_t third = all.find("HTTP/1.1 200", 1);
    ASSERT_EQ(all.rfind("HTTP/1.1 200", 0), 0u) << all;
    ASSERT_NE(second, std::string::npos) << all;
    ASSERT_NE(third, std::string::npos) << all;
    const std::string head = all.substr(0, second);
    EXPECT_NE(head.find("Content-Length: 48\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find(std::string("Last-Modified: ") + kModifiedText), std::string::npos) << head;
    // The HEAD answer runs up to the 304, so ending in a blank line means that nothing followed
    // its headers, although Content-Length names 48 bytes.
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n") << "no body after the HEAD answer";
    // The first blank line after the 304 ends its headers, and four characters on, the third
    // answer has to begin.
    EXPECT_EQ(all.find("\r\n\r\n", second) + 4, third) << "no body after the 304";
    EXPECT_EQ(all.substr(all.size() - kScript.size()), kScript);

    // A condition holds for HEAD as for GET: the answer is 304 and not a 200 without a body.
    const auto conditionalHead = get("/app.js", {std::string("If-Modified-Since: ") + kModifiedText}, "HEAD");
    EXPECT_EQ(conditionalHead.status, 304);

    // The same for the dashboard's own answers: a missing script, a path out of the folder.
    for (const char* target : {"/missing.js", "/../secret"}) {
        SCOPED_TRACE(target);
        TcpClient again("127.0.0.1", proxy->port());
        again.send(std::string("HEAD ") + target + " HTTP/1.1\r\nHost: proxy.test\r\n\r\n" +
                   "GET /app.js HTTP/1.1\r\nHost: proxy.test\r\nConnection: close\r\n\r\n");
        const std::string answers = again.readToEnd();
        // The first position after the headers of the HEAD answer. An error text sent there would
        // push the next status line back and fail the comparison.
        const size_t next = answers.find("\r\n\r\n") + 4;
        EXPECT_EQ(answers.compare(next, 12, "HTTP/1.1 200"), 0) << answers;
    }
}

TEST_F(DashboardFiles, ContentTypesOfTheDashboardsFiles)
{
    // The type comes from the last extension, whatever its case: "app.js.map" is JSON and
    // "UPPER.JS" a script. The png and the font hold plain text here, so their types cannot come
    // from the content.
    const struct
    {
        const char* name;
        const char* type;
        // Rows that leave this out get the default text.
        const char* bytes = "some text\n";
    } cases[] = {
        {"app.mjs", "text/javascript"},
        {"style.css", "text/css; charset=utf-8"},
        {"page.html", "text/html; charset=utf-8"},
        {"data.json", "application/json"},
        {"logo.svg", "image/svg+xml"},
        {"module.wasm", "application/wasm"},
        {"app.js.map", "application/json"},
        {"UPPER.JS", "text/javascript"},
        {"picture.png", "image/png"},
        {"font.woff2", "font/woff2"},
        // Nothing known of a file without an extension or with an unknown one: never typed by its bytes.
        {"LICENSE", "application/octet-stream"},
        {"upload", "application/octet-stream", "<script>alert(document.cookie)</script>"},
        {"notes.brevia", "application/octet-stream", "<html><script>1</script></html>"},
    };
    // All files exist before the first is asked for. Each has at least four bytes, so the range
    // 0-3 below can always be met.
    for (const auto& c : cases)
        write(c.name, c.bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = get(std::string("/") + c.name);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Type"), c.type);
        // Tells the browser to keep to the declared type, without which it could still guess one
        // from the bytes.
        EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(get(std::string("/") + c.name, {"Range: bytes=0-3"}).header("Content-Type"), c.type)
            << "a part of the file has the file's type";
    }
}

} // namespace
