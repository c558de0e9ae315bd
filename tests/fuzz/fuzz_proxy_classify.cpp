// Feeds arbitrary bytes to the reverse proxy's decisions on outside input: the classification of a
// connection's first 8 bytes, the settings JSON and a back-end address.
#include "reverse_proxy/BackendProxy.h"
#include "reverse_proxy/Classify.h"
#include "reverse_proxy/Settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string_view head = std::string_view(text).substr(0, 8);
    const bool tolvik = Gantry::looksLikeTolvik(head);
    const bool http = Gantry::looksLikeHTTP(head);
    // Exactly one of the three handlers takes every connection.
    if ((tolvik && http) || Gantry::looksLikeTLS(head) == (tolvik || http))
        abort();
    const Gantry::ParsedSettings parsed = Gantry::parseCSettings(text);
    if (!parsed.settings && parsed.error.empty())
        abort();
    std::string error;
    const auto url = Gantry::parseBackendUrl(text, error);
    if (url && (url->host.empty() || url->port.empty()))
        abort();
    return 0;
}
