// Feeds arbitrary bytes to the front end's small decoders: the settings JSON, the session cookie, a
// multipart body under a fixed boundary, a media type and an X-Forwarded-For list.
#include "interop/ClientLogger.h"
#include "interop/Format.h"
#include "restapi_frontend/FrontendSettings.h"
#include "restapi_frontend/Multipart.h"
#include "restapi_frontend/RealAddress.h"
#include "restapi_frontend/RequestParsers.h"

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto settings = Gantry::FrontendSettings::parse(text);
    (void)settings;
    auto [token, error] = Gantry::parseBreviaSessionCookie(text);
    if (!error && token.size() > size)
        abort();
    auto parts = Gantry::parseMultipart(text, "b0und");
    if (auto* p = std::get_if<std::vector<Gantry::MultipartPart>>(&parts)) {
        size_t total = 0;
        for (const auto& part : *p)
            total += part.data.size();
        if (total > text.size())
            abort();
    }
    (void)Gantry::MediaType::parse(text);
    static const Gantry::ClientLogger log;
    Gantry::RealAddress resolver(log, {"172.0.0.0/8", text}, [](std::string&) {
        return std::optional<std::vector<std::string>>({"127.0.0.1/8", "172.18.0.1/16", "fe80::1/64"});
    });
    (void)resolver.resolveXForwarded("127.0.0.1", text);
    boost::system::error_code ec;
    const boost::json::value v = boost::json::parse(text, ec);
    if (!ec) {
        // The sorted writer's text reads back as JSON.
        boost::json::parse(Gantry::Format::sortedJson(v), ec);
        if (ec)
            abort();
    }
    return 0;
}
