#include "reverse_proxy/SpaHandler.h"

#include "interop/Format.h"
#include "restapi_frontend/FileReply.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <system_error>

namespace Gantry {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

// A file answer goes out in pieces of this size, each read just before it is written.
constexpr size_t kFilePiece = 64 * 1024;

std::string lowerExtension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// Undoes the percent escapes of a request path.
std::string decodePath(std::string_view target)
{
    std::string out;
    for (size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 2 < target.size() && std::isxdigit(static_cast<unsigned char>(target[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(target[i + 2]))) {
            out.push_back(char(std::stoi(std::string(target.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(target[i]);
        }
    }
    return out;
}

// A decoded path written back as a request path: every byte outside the path characters escaped.
std::string encodePath(std::string_view path)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 15]);
        }
    }
    return out;
}

template <typename Response>
asio::awaitable<bool> send(breviaTCPConn client, Response& response, bool keepAlive)
{
    response.keep_alive(keepAlive);
    response.prepare_payload();
    auto [ec, n] = co_await http::async_write(client, response, asio::as_tuple(asio::use_awaitable));
    co_return !ec && keepAlive;
}

// A HEAD request gets the head of the same answer: its length without its body.
asio::awaitable<bool> plain(breviaTCPConn client, const ProxyRequest& request, http::status status, std::string text)
{
    http::response<http::string_body> response(status, request.version());
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.set("X-Content-Type-Options", "nosniff");
    response.body() = std::move(text) + "\n";
    if (request.method() != http::verb::head)
        co_return co_await send(client, response, request.keep_alive());
    http::response<http::empty_body> head(response.base());
    head.content_length(response.body().size());
    head.keep_alive(request.keep_alive());
    auto [ec, n] = co_await http::async_write(client, head, asio::as_tuple(asio::use_awaitable));
    co_return !ec && request.keep_alive();
}

// The file through the front end's file-serving routine, its answer written piece by piece; a HEAD
// request gets the same head without the body. A piece is read only once the connection can take
// it (an HTTP/2 stream's window is open), and the file is closed while the answer waits, so that
// waiting answers hold neither a descriptor nor a piece.
asio::awaitable<bool> serveFile(const ProxyRequest& request, breviaTCPConn client, const std::string& file)
{
    HttpRequest r;
    r.message = request;
    ResponseWriter w;
    w.setHttp10(request.version() < 11);
    // A file is never typed by its content, by the browser or by the file server: a script in a
    // file without an extension must not become a page of the dashboard's origin.
    w.setHeader("X-Content-Type-Options", "nosniff");
    std::string type = spaHandler::contentType(file);
    if (type.empty())
        type = typeFromExtension(file).value_or("application/octet-stream");
    Gantry::serveFile(file, w, r, type);
    const bool keepAlive = request.keep_alive();
    std::string out = w.take(true, keepAlive).joined();
    const bool head = request.method() == http::verb::head;
    bool room = client.writable();
    if (!room)
        w.letGoFile(file); // the head goes alone, and the file waits closed for room
    for (;;) {
        if (!head && w.fileDataLeft() && room && !w.appendFileData(out, kFilePiece))
            co_return false; // the file cannot be read: the answer cannot be completed
        if (!out.empty()) {
            auto [ec, n] = co_await asio::async_write(client, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
            if (ec)
                co_return false;
            out.clear();
        }
        if (head || !w.fileDataLeft())
            co_return keepAlive;
        room = client.writable();
        if (!room) {
            w.letGoFile(file);
            auto [ec, n] = co_await client.async_wait_writable(asio::as_tuple(asio::use_awaitable));
            if (ec)
                co_return false;
            room = true;
        }
    }
}

} // namespace

std::string spaHandler::contentType(const std::string& path)
{
    static const std::map<std::string, std::string> types{
        {".js", "text/javascript"},          {".mjs", "text/javascript"},
        {".css", "text/css; charset=utf-8"}, {".html", "text/html; charset=utf-8"},
        {".json", "application/json"},       {".svg", "image/svg+xml"},
        {".wasm", "application/wasm"},       {".map", "application/json"},
    };
    const auto found = types.find(lowerExtension(path));
    return found == types.end() ? std::string() : found->second;
}

std::shared_ptr<spaHandler> spaHandler::newSpaHandler(const std::string& directory, std::string& error)
{
    std::error_code ec;
    const fs::path root = fs::absolute(directory, ec);
    if (ec) {
        error = "resolve static root: " + ec.message();
        return nullptr;
    }
    const std::string rootText = root.lexically_normal().string();
    const fs::file_status status = fs::status(root, ec);
    if (ec) {
        error = "stat static root " + Format::quote(rootText) + ": " + ec.message();
        return nullptr;
    }
    if (!fs::is_directory(status)) {
        error = "static root " + Format::quote(rootText) + " is not a directory";
        return nullptr;
    }
    if (!fs::exists(fs::status(root / "index.html", ec))) {
        error = "static root " + Format::quote(rootText) + " missing index.html: " +
            (ec ? ec.message() : std::string("no such file or directory"));
        return nullptr;
    }
    std::string clean = rootText;
    while (clean.size() > 1 && clean.back() == '/')
        clean.pop_back();
    return std::shared_ptr<spaHandler>(new spaHandler(clean));
}

asio::awaitable<bool> spaHandler::ServeHTTP(const ProxyRequest& request, breviaTCPConn client) const
{
    const std::string_view target(request.target().data(), request.target().size());
    const size_t queryAt = target.find('?');
    const std::string path = decodePath(target.substr(0, queryAt));
    const std::string joined = fs::path(m_root + "/" + path).lexically_normal().string();
    std::string resolved = joined;
    while (resolved.size() > m_root.size() && resolved.back() == '/')
        resolved.pop_back();
    if (resolved != m_root && resolved.rfind(m_root + "/", 0) != 0)
        co_return co_await plain(client, request, http::status::forbidden, "forbidden");

    // A path with a NUL byte names nothing: the file system would read it only up to that byte.
    struct stat st;
    const int lookup = path.find('\0') != std::string::npos ? ENOENT
        : ::stat(resolved.c_str(), &st) == 0                ? 0
                                                            : errno;
    std::string file = resolved;
    if (lookup == ENOENT || lookup == ENOTDIR) {
        const std::string ext = lowerExtension(path);
        if (!ext.empty() && ext != ".html")
            co_return co_await plain(client, request, http::status::not_found, "404 page not found");
        file = m_root + "/index.html";
    } else if (lookup != 0) {
        co_return co_await plain(client, request, http::status::internal_server_error,
                                 std::generic_category().message(lookup));
    } else if (S_ISDIR(st.st_mode)) {
        file = m_root + "/index.html";
    } else if (path.size() >= 11 && path.compare(path.size() - 11, 11, "/index.html") == 0) {
        // To the folder of the file, the path as resolved so that it cannot name another host,
        // with the query kept.
        http::response<http::empty_body> redirect(http::status::moved_permanently, request.version());
        const std::string folder = resolved.substr(m_root.size(), resolved.size() - m_root.size() - 10);
        redirect.set(http::field::location,
                     encodePath(folder) + std::string(queryAt == std::string_view::npos ? "" : target.substr(queryAt)));
        co_return co_await send(client, redirect, request.keep_alive());
    } else if (!S_ISREG(st.st_mode)) {
        // Devices, sockets and pipes are not files to serve, and opening a pipe could wait forever.
        co_return co_await plain(client, request, http::status::not_found, "404 page not found");
    }
    co_return co_await serveFile(request, client, file);
}

} // namespace Gantry
