#include "reverse_proxy/SpaHandler.h"

#include "interop/Format.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <filesystem>
#include <map>

namespace Gantry {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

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

template <typename Response>
asio::awaitable<bool> send(breviaTCPConn client, Response& response, bool keepAlive)
{
    response.keep_alive(keepAlive);
    response.prepare_payload();
    auto [ec, n] = co_await http::async_write(client, response, asio::as_tuple(asio::use_awaitable));
    co_return !ec && keepAlive;
}

asio::awaitable<bool> plain(breviaTCPConn client, const ProxyRequest& request, http::status status, std::string text)
{
    http::response<http::string_body> response(status, request.version());
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.set("X-Content-Type-Options", "nosniff");
    response.body() = std::move(text) + "\n";
    { auto awaited1 = send(client, response, request.keep_alive()); co_return co_await std::move(awaited1); }
}

} // namespace

std::string spaHandler::contentType(const std::string& path)
{
    static const std::map<std::string, std::string> types{
        {".js", "text/javascript"},        {".mjs", "text/javascript"},
        {".css", "text/css; charset=utf-8"}, {".html", "text/html; charset=utf-8"},
        {".json", "application/json"},     {".svg", "image/svg+xml"},
        {".wasm", "application/wasm"},     {".map", "application/json"},
        {".png", "image/png"},             {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},           {".gif", "image/gif"},
        {".ico", "image/vnd.microsoft.icon"}, {".txt", "text/plain; charset=utf-8"},
        {".woff", "font/woff"},            {".woff2", "font/woff2"},
        {".webp", "image/webp"},
    };
    const auto found = types.find(lowerExtension(path));
    return found == types.end() ? "application/octet-stream" : found->second;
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
    const std::string path = decodePath(target.substr(0, target.find('?')));
    const std::string joined = fs::path(m_root + "/" + path).lexically_normal().string();
    std::string resolved = joined;
    while (resolved.size() > m_root.size() && resolved.back() == '/')
        resolved.pop_back();
    if (resolved != m_root && resolved.rfind(m_root + "/", 0) != 0)
        { auto awaited2 = plain(client, request, http::status::forbidden, "forbidden"); co_return co_await std::move(awaited2); }

    std::string file = resolved;
    std::error_code ec;
    const fs::file_status status = fs::status(resolved, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        { auto awaited3 = plain(client, request, http::status::internal_server_error, ec.message()); co_return co_await std::move(awaited3); }
    if (!fs::exists(status)) {
        const std::string ext = lowerExtension(path);
        if (!ext.empty() && ext != ".html")
            { auto awaited4 = plain(client, request, http::status::not_found, "404 page not found"); co_return co_await std::move(awaited4); }
        file = m_root + "/index.html";
    } else if (fs::is_directory(status)) {
        file = m_root + "/index.html";
    } else if (path.size() >= 11 && path.compare(path.size() - 11, 11, "/index.html") == 0) {
        http::response<http::empty_body> redirect(http::status::moved_permanently, request.version());
        redirect.set(http::field::location, std::string(target.substr(0, target.find('?') - 10)));
        { auto awaited5 = send(client, redirect, request.keep_alive()); co_return co_await std::move(awaited5); }
    }

    http::file_body::value_type body;
    boost::system::error_code openError;
    body.open(file.c_str(), boost::beast::file_mode::scan, openError);
    if (openError)
        { auto awaited6 = plain(client, request, http::status::internal_server_error, openError.message()); co_return co_await std::move(awaited6); }
    http::response<http::file_body> response(http::status::ok, request.version());
    response.set(http::field::content_type, contentType(file));
    if (request.method() == http::verb::head) {
        http::response<http::empty_body> head(http::status::ok, request.version());
        head.set(http::field::content_type, contentType(file));
        head.content_length(body.size());
        head.keep_alive(request.keep_alive());
        auto [e, n] = co_await http::async_write(client, head, asio::as_tuple(asio::use_awaitable));
        co_return !e && request.keep_alive();
    }
    response.body() = std::move(body);
    { auto awaited7 = send(client, response, request.keep_alive()); co_return co_await std::move(awaited7); }
}

} // namespace Gantry
