/*
 * Checks how the front end sends a file whose path the back end gives as its answer. Each download
 * writes or reuses a file in a temporary directory, has the stub answer with a JSON object holding
 * the path in "msg", and compares the HTTP reply with the bytes on disk. Ranges, conditional
 * headers, content types and an exported file sent on a subscription are covered. The HttpDateTest
 * cases call the date functions directly and need no server.
 */
#include "FrontendFixture.h"

#include "restapi_frontend/FileReply.h"
#include "restapi_frontend/KeepAliveClock.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file of the downloads: 100 bytes, "0123456789" ten times, last modified at a fixed time.
constexpr time_t kModified = 1700000000; // Tue, 14 Nov 2023 22:13:20 GMT
// The same instant as kModified, so the two must change together; the date cases below are set
// around it, one of them a single second earlier.
const char* const kModifiedText = "Tue, 14 Nov 2023 22:13:20 GMT";

// The byte at offset i is the digit i % 10, so an expected slice can be read off its range: bytes
// 50-52 are "012".
std::string content()
{
    std::string s;
    for (int i = 0; i < 10; ++i)
        s += "0123456789";
    return s;
}

struct DownloadCase
{
    const char* name;
    std::map<std::string, std::string> headers; // "ETAG" in a value stands for the file's entity tag
    int status;
    std::string body; // for 206 of several ranges: the parts' Content-Range lines and bytes, in order
    // Empty means that the reply has no Content-Range header of its own; with several ranges each
    // part carries one instead.
    std::string contentRange;
};

class FileDownloadTest : public FrontendFixture
{
protected:
    void SetUp() override
    {
        FrontendFixture::SetUp();
        // The process id keeps test programs that run at the same time out of each other's files.
        m_dir = std::filesystem::temp_directory_path() / ("gantry-download-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        write("file.txt", content());
    }
    void TearDown() override
    {
        // The front end is stopped and its thread joined first, so it is no longer sending a file
        // when the directory goes.
        FrontendFixture::TearDown();
        std::filesystem::remove_all(m_dir);
    }

    std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = (m_dir / name).string();
        // The stream is a temporary, closed at the end of this statement. Were it still open, its
        // late flush would set a new modification time over the one given below.
        std::ofstream(path, std::ios::binary) << bytes;
        const timespec times[2] = {{kModified, 0}, {kModified, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        return path;
    }

    HttpReply download(const std::string& path, const std::map<std::string, std::string>& headers = {})
    {
        // Serialized as JSON and not just put in quotes, so that a quote or backslash in the path
        // cannot break the answer.
        const std::string answer = "{\"msg\":" + boost::json::serialize(boost::json::value(path)) + "}";
        stub_answer_inline(answer.c_str(), -1, nullptr);
        auto h = headers;
        h["Private-Token"] = "t";
        // The address is the same for every file: which one is sent depends only on the path in
        // the stub's answer.
        return httpRequest(port, "GET", "/api/v1/canvases/c1/images/w1/download", h);
    }

    std::filesystem::path m_dir;
};

TEST_F(FileDownloadTest, RangesAndConditionalRequestsAsTheStandardGivesThem)
{
    startFrontend();
    const std::string file = (m_dir / "file.txt").string();
    const HttpReply plain = download(file);
    ASSERT_EQ(plain.status, 200);
    // The tag is taken from a first plain reply, as the table cannot know it beforehand; its own
    // quotes come with it, so W/ETAG turns into a well-formed weak tag.
    const std::string etag = plain.headers.at("etag");
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(plain.headers.at("last-modified"), kModifiedText);
    EXPECT_EQ(plain.headers.at("accept-ranges"), "bytes");
    EXPECT_EQ(plain.headers.at("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(plain.headers.at("content-length"), "100");
    EXPECT_EQ(plain.body, content());

    const std::string all = content();
    // With 100 bytes, "-5" means the last five, 95-99, and 95-500 is cut to 95-99. Of 500-600 and
    // 3-4 only the second can be met, and a single range left over is sent as a plain 206, not as
    // multipart. Asking for 0-99 twice would send 200 bytes, more than the file, so the whole file
    // goes out once with 200. A reversed range such as 5-2 gets 416, but an unknown unit is
    // ignored.
    const DownloadCase cases[] = {
        {"oneRange", {{"Range", "bytes=10-19"}}, 206, all.substr(10, 10), "bytes 10-19/100"},
        {"suffixRange", {{"Range", "bytes=-5"}}, 206, all.substr(95), "bytes 95-99/100"},
        {"openRange", {{"Range", "bytes=90-"}}, 206, all.substr(90), "bytes 90-99/100"},
        {"rangeClippedToTheEnd", {{"Range", "bytes=95-500"}}, 206, all.substr(95), "bytes 95-99/100"},
        {"severalRanges", {{"Range", "bytes=0-1, 50-52"}}, 206, "bytes 0-1/100|01|bytes 50-52/100|012|", ""},
        {"unsatisfiableSkippedAmongOthers", {{"Range", "bytes=500-600,3-4"}}, 206, all.substr(3, 2), "bytes 3-4/100"},
        {"noRangeOverlaps", {{"Range", "bytes=100-200"}}, 416, "invalid range: failed to overlap\n", "bytes */100"},
        {"malformedRange", {{"Range", "bytes=5-2"}}, 416, "invalid range\n", "bytes */100"},
        {"rangesLargerThanTheFileGetItOnce", {{"Range", "bytes=0-99,0-99"}}, 200, all, ""},
        {"otherUnitIgnored", {{"Range", "items=0-1"}}, 200, all, ""},
        {"ifNoneMatchCurrent", {{"If-None-Match", "\"x\", ETAG"}}, 304, "", ""},
        {"ifNoneMatchWeakFormMatches", {{"If-None-Match", "W/ETAG"}}, 304, "", ""},
        {"ifNoneMatchStar", {{"If-None-Match", "*"}}, 304, "", ""},
        {"ifNoneMatchOther", {{"If-None-Match", "\"other\""}}, 200, all, ""},
        {"ifModifiedSinceThen", {{"If-Modified-Since", kModifiedText}}, 304, "", ""},
        {"ifModifiedSinceInAnOtherForm", {{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, 304, "", ""},
        {"ifModifiedSinceBefore", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 200, all, ""},
        {"ifNoneMatchOutranksIfModifiedSince",
         {{"If-None-Match", "\"other\""}, {"If-Modified-Since", "Sun, 01 Jan 2040 00:00:00 GMT"}}, 200, all, ""},
        {"ifMatchOther", {{"If-Match", "\"other\""}}, 412, "", ""},
        {"ifMatchWeakNeverMatches", {{"If-Match", "W/ETAG"}}, 412, "", ""},
        {"ifMatchCurrent", {{"If-Match", "ETAG"}, {"Range", "bytes=0-0"}}, 206, "0", "bytes 0-0/100"},
        {"ifUnmodifiedSinceBefore", {{"If-Unmodified-Since", "Mon, 13 Nov 2023 00:00:00 GMT"}}, 412, "", ""},
        {"ifRangeCurrentTag", {{"If-Range", "ETAG"}, {"Range", "bytes=1-2"}}, 206, "12", "bytes 1-2/100"},
        {"ifRangeOtherTagSendsAll", {{"If-Range", "\"old\""}, {"Range", "bytes=1-2"}}, 200, all, ""},
        {"ifRangeCurrentDate", {{"If-Range", kModifiedText}, {"Range", "bytes=1-2"}}, 206, "12", "bytes 1-2/100"},
        {"ifRangeOlderDateSendsAll", {{"If-Range", "Mon, 13 Nov 2023 00:00:00 GMT"}, {"Range", "bytes=1-2"}}, 200, all, ""},
    };
    for (const DownloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> headers;
        // Each pair is copied, so the tag is put into the copy and the table keeps its
        // placeholder.
        for (auto [n, v] : c.headers) {
            // The search starts from the front after every replacement, so it ends only because
            // the tag does not itself contain the text ETAG.
            for (size_t at; (at = v.find("ETAG")) != std::string::npos;)
                v.replace(at, 4, etag);
            headers[n] = v;
        }
        const HttpReply r = download(file, headers);
        EXPECT_EQ(r.status, c.status);
        const auto range = r.headers.find("content-range");
        EXPECT_EQ(range == r.headers.end() ? "" : range->second, c.contentRange);
        // Handled first because a 304 has no Content-Length, and the lookup further down would
        // throw for it.
        if (c.status == 304) {
            EXPECT_EQ(r.body, "");
            EXPECT_EQ(r.headers.count("content-length"), 0u) << "a 304 reply has no body length";
            EXPECT_EQ(r.headers.at("etag"), etag);
            continue;
        }
        EXPECT_EQ(r.headers.at("content-length"), std::to_string(r.body.size()));
        // A reply may come without a type, which then counts as not multipart.
        const std::string type = r.headers.count("content-type") ? r.headers.at("content-type") : "";
        if (type.rfind("multipart/byteranges; boundary=", 0) != 0) {
            EXPECT_EQ(r.body, c.body);
            continue;
        }
        // Each part: its boundary line, its type and range, an empty line, its bytes.
        const std::string boundary = type.substr(type.find('=') + 1);
        std::string parts;
        size_t pos = 0;
        // The line break after the boundary is part of the search, so the closing delimiter, which
        // has two more dashes there, is not taken for a part.
        while ((pos = r.body.find("--" + boundary + "\r\n", pos)) != std::string::npos) {
            const size_t headEnd = r.body.find("\r\n\r\n", pos);
            const std::string head = r.body.substr(pos, headEnd - pos);
            EXPECT_NE(head.find("Content-Type: text/plain; charset=utf-8"), std::string::npos) << head;
            const size_t cr = head.find("Content-Range: ");
            // 15 is the length of "Content-Range: ". The rest of the head is taken, so this header
            // has to be the last of the part; for the range 0-1 it adds "bytes 0-1/100|", and the
            // bytes then add "01|".
            parts += head.substr(cr + 15) + "|";
            const size_t next = r.body.find("\r\n--" + boundary, headEnd + 4);
            parts += r.body.substr(headEnd + 4, next - headEnd - 4) + "|";
            // This is the line break before the next delimiter, so the next search finds that
            // delimiter two bytes on.
            pos = next;
        }
        EXPECT_EQ(parts, c.body);
        // 8 counts the four characters before the boundary and the four after it; the body must
        // end there, with nothing behind the closing delimiter.
        EXPECT_EQ(r.body.substr(r.body.size() - boundary.size() - 8), "\r\n--" + boundary + "--\r\n");
    }
}

TEST_F(FileDownloadTest, TheTypeComesFromTheExtensionElseTheFirstBytesAndAMissingFileIs404)
{
    startFrontend();
    // The extension decides when it is known, in upper case too and whatever the bytes say.
    // Without a known one the content is examined. The PNG and the blob are built with an explicit
    // length, since a plain C string would stop at the first zero byte.
    const std::pair<std::string, std::string> files[] = {
        {write("photo.JPG", "not really a jpeg"), "image/jpeg"},
        {write("noextension", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)), "image/png"},
        {write("page", "  <!DOCTYPE html><p>x"), "text/html; charset=utf-8"},
        {write("doc.unknownext", "%PDF-1.7 ..."), "application/pdf"},
        {write("blob", std::string("\x01\x02\x03", 3)), "application/octet-stream"},
        {write("notes", "plain words\n"), "text/plain; charset=utf-8"},
    };
    for (const auto& [path, type] : files) {
        const HttpReply r = download(path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.headers.at("content-type"), type) << path;
    }
    const HttpReply missing = download((m_dir / "gone.png").string());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "404 page not found\n");
    // The path exists but is no regular file, and the client is told the same as for a missing
    // one.
    const HttpReply directory = download(m_dir.string());
    EXPECT_EQ(directory.status, 404);
}

// The audit-log export is a subscription answered with a file: the file goes out at once with its
// length, and the keep-alive line feeds that follow have no place in it.
TEST_F(FileDownloadTest, AnExportedFileIsSentWholeAndKeepAliveAddsNothingToIt)
{
    // In manual mode the line feeds come only from the ticks below, not from passing time; the
    // fixture's TearDown switches it off again.
    Gantry::KeepAliveClock::setManual(true);
    startFrontend();
    const std::string path = write("export.csv", "id,event\n1,login\n");
    RawClient c(port);
    c.send("GET /api/v1/audit-log/export-csv HTTP/1.1\r\nHost: x\r\nPrivate-Token: t\r\n\r\n");
    ASSERT_TRUE(stub_wait_calls(1, 10000));
    // The export is passed on as a subscription although its address has no subscribe parameter.
    EXPECT_EQ(stub_call(0).subscribe, 1);
    HttpFrontendReceiveData(stub_call(0).requestId,
                            ("{\"msg\":" + boost::json::serialize(boost::json::value(path)) + "}").c_str());
    const std::string reply = c.readUntil("1,login\n");
    // "id,event\n" is 9 bytes and "1,login\n" is 8, which makes 17.
    EXPECT_NE(reply.find("Content-Length: 17\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("chunked"), std::string::npos) << reply;
    // Line feeds are due, then the back end ends the export; the connection serves the next request.
    Gantry::KeepAliveClock::tick();
    Gantry::KeepAliveClock::tick();
    HttpFrontendReceiveStatus(stub_call(0).requestId, 3, "done");
    ASSERT_TRUE(stub_wait_calls(2, 10000));
    EXPECT_STREQ(stub_call(1).op, "unsubscribe");
    // Set only now: set earlier, it would have answered the export, which the test answers by
    // hand.
    stub_answer_inline("{}", -1, nullptr);
    c.send("GET /api/v1/canvases/a HTTP/1.1\r\nHost: x\r\nPrivate-Token: t\r\n\r\n");
    const std::string all = c.readUntil("{}\n");
    // The client keeps all it has received, so the next reply must begin exactly where the first
    // ended; a single line feed between them would shift it.
    EXPECT_EQ(all.substr(reply.size(), 12), "HTTP/1.1 200") << "nothing follows the file's own bytes";
}

TEST(HttpDateTest, ReadsTheThreeFormsAndRefusesOthers)
{
    // One instant in three spellings: the usual form, the older one with a two-digit year, where
    // 94 means 1994, and the C asctime form, which pads a one-digit day with a space.
    EXPECT_EQ(Gantry::parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(Gantry::parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
    EXPECT_EQ(Gantry::parseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
    EXPECT_FALSE(Gantry::parseHttpDate("yesterday"));
    EXPECT_FALSE(Gantry::parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT trailing"));
}

// The program runs in its user's locale (Qt sets it from the environment); a browser only understands
// English day and month names in Last-Modified and If-Modified-Since.
TEST(HttpDateTest, IsEnglishWhateverTheProcesssLocale)
{
    // Copied into a string, because the storage behind the returned pointer may be overwritten by
    // the next setlocale call.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the German locale is installed by scripts/setup";
    const std::string written = Gantry::formatHttpDate(784111777);
    const std::optional<time_t> read = Gantry::parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT");
    // The old locale is back before the results are compared, so the checks and later tests do not
    // run in German.
    std::setlocale(LC_ALL, before.c_str());
    EXPECT_EQ(written, "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(read, 784111777);
}

} // namespace
