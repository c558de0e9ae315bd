// Feeds arbitrary bytes as an HTTP request head to the file-serving routine that answers the REST
// downloads and the dashboard's files, over a 100-byte file: its dates, entity tags and byte ranges.
// The answer always has a status the routine gives and exactly the body its head announces.
#include "restapi_frontend/FileReply.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace http = boost::beast::http;

namespace {

const std::string& servedFile()
{
    static const std::string path = [] {
        const std::string p = "/tmp/fuzz-file-request-" + std::to_string(::getpid()) + ".txt";
        std::ofstream(p, std::ios::binary) << std::string(100, 'x');
        const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), times, 0);
        std::atexit([] { std::remove(("/tmp/fuzz-file-request-" + std::to_string(::getpid()) + ".txt").c_str()); });
        return p;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    http::request_parser<http::string_body> parser;
    parser.body_limit(1 << 16);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    if (!parser.is_header_done())
        return 0;
    Gantry::HttpRequest r;
    r.message = parser.release();
    Gantry::ResponseWriter w;
    Gantry::serveFile(servedFile(), w, r);
    const int status = w.status();
    if (status != 200 && status != 206 && status != 304 && status != 412 && status != 416)
        abort();
    std::string out = w.take(true, true).joined();
    const size_t headEnd = out.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        abort();
    while (w.fileDataLeft())
        if (!w.appendFileData(out, 4096))
            abort();
    const std::string head = out.substr(0, headEnd + 2);
    const size_t length = head.find("\r\nContent-Length: ");
    const size_t body = out.size() - headEnd - 4;
    if (length == std::string::npos ? body != 0 : std::stoull(head.substr(length + 18)) != body)
        abort();
    if (status == 200 && body != 100)
        abort();
    return 0;
}
