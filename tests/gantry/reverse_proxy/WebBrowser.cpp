#include "WebBrowser.h"

#include <cctype>

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

std::string WebBrowser::Answer::header(const std::string& name) const
{
    const auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

std::string WebBrowser::Answer::cookieLine(const std::string& name) const
{
    for (const std::string& line : setCookies)
        if (line.rfind(name + "=", 0) == 0)
            return line;
    return {};
}

std::string WebBrowser::cookie(const std::string& name) const
{
    const auto it = m_jar.find(name);
    return it == m_jar.end() ? std::string() : it->second;
}

WebBrowser::Answer WebBrowser::request(const std::string& method, const std::string& target, const std::string& body,
                                       const Options& options)
{
    std::string head = method + " " + target + " HTTP/1.1\r\nHost: proxy.test\r\nConnection: close\r\n";
    if (!options.origin.empty())
        head += "Origin: " + options.origin + "\r\n";
    std::string cookies;
    for (const auto& [name, value] : m_jar)
        cookies += (cookies.empty() ? "" : "; ") + name + "=" + value;
    if (!cookies.empty())
        head += "Cookie: " + cookies + "\r\n";
    if (options.csrfHeader && m_jar.count("brevia.csrf"))
        head += "X-CSRF-Token: " + m_jar["brevia.csrf"] + "\r\n";
    for (const std::string& h : options.extraHeaders)
        head += h + "\r\n";
    if (!body.empty())
        head += "Content-Type: " + options.contentType + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    TcpClient client("127.0.0.1", m_port);
    client.send(head + "\r\n" + body);
    const std::string data = client.readToEnd();
    Answer a;
    const size_t end = data.find("\r\n\r\n");
    if (end == std::string::npos || data.size() < 12)
        return a;
    a.status = std::stoi(data.substr(9, 3));
    size_t at = data.find("\r\n");
    while (at < end) {
        const size_t next = data.find("\r\n", at + 2);
        const std::string line = data.substr(at + 2, next - at - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            const std::string name = lower(line.substr(0, colon));
            const std::string value = line.substr(std::min(line.size(), colon + 2));
            a.headers[name] = value;
            if (name == "set-cookie")
                a.setCookies.push_back(value);
        }
        at = next;
    }
    a.body = data.substr(end + 4);
    for (const std::string& line : a.setCookies) {
        const size_t eq = line.find('=');
        const std::string name = line.substr(0, eq);
        const std::string value = line.substr(eq + 1, line.find(';') - eq - 1);
        if (line.find("Max-Age=0") != std::string::npos)
            m_jar.erase(name);
        else
            m_jar[name] = value;
    }
    return a;
}
