// Feeds arbitrary bytes to the web gateway's decoders of outside input: the change stream's line
// splitter and its records, the WebSocket bridge's commands, login answers, CSRF tokens, form
// fields and redirect targets.
#include "reverse_proxy/AuthGateway.h"
#include "reverse_proxy/Csrf.h"
#include "reverse_proxy/NdjsonParser.h"
#include "reverse_proxy/RoomManager.h"
#include "reverse_proxy/SamlRequest.h"
#include "interop/UrlEscape.h"
#include "reverse_proxy/SessionStore.h"
#include "reverse_proxy/WsBridge.h"

#include "interop/Format.h"

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace json = boost::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The splitter cut at every seventh byte gives the lines of the whole text.
    std::vector<std::string> whole, cut;
    Gantry::ndjsonParser a([&](std::string_view l) { whole.emplace_back(l); });
    Gantry::ndjsonParser b([&](std::string_view l) { cut.emplace_back(l); });
    a.feed(text);
    for (size_t i = 0; i < text.size(); i += 7)
        b.feed(std::string_view(text).substr(i, 7));
    if (whole != cut)
        abort();
    for (const std::string& line : whole) {
        if (line.empty() || line.find('\n') != std::string::npos)
            abort();
        boost::system::error_code ec;
        const json::value v = json::parse(line, ec);
        if (!ec)
            Gantry::Format::sortedJson(Gantry::roomManager::classifyEvent("c", v));
    }

    // A command's raw payload, when the command is an object holding one, is itself JSON.
    boost::system::error_code ec;
    const json::value command = json::parse(text, ec);
    if (!ec && command.is_object()) {
        const auto raw = Gantry::wsBridge::rawMember(text, "payload");
        if (command.as_object().contains("payload") != raw.has_value())
            abort();
        if (raw) {
            boost::system::error_code inner;
            json::parse(*raw, inner);
            if (inner)
                abort();
        }
        Gantry::sessionUser::fromJson(command);
    }

    Gantry::Csrf::verifyCsrfToken(text, "fuzz-secret");
    const std::string safe = Gantry::sanitizeRedirect(text);
    if (safe.empty() || safe.front() != '/')
        abort();
    if (const auto unescaped = Gantry::UrlEscape::unescapeQuery(text))
        if (Gantry::UrlEscape::unescapeQuery(Gantry::UrlEscape::query(*unescaped)) != unescaped)
            abort();
    std::string error;
    Gantry::SamlRequest::validUrl(text, error);
    Gantry::SamlRequest::jsString(text);
    return 0;
}
