// The exports of the HTTP front end. No exception crosses the C boundary: a failure inside is
// logged where possible and reported through the result.
#include "interop/LentText.h"
#include "interop/gantry.h"
#include "interop/gantry_lent.h"
#include "restapi_frontend/HttpFrontend.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace {

// Accepts a null C string and gives an empty one for it, since building a std::string from a null
// pointer is undefined.
std::string text(const char* s)
{
    return s ? std::string(s) : std::string();
}

// Called from the catch blocks, so it is noexcept and writes straight to stderr with a constant
// name, building no string that could throw again.
void reportEscaped(const char* where) noexcept
{
    std::fprintf(stderr, "libGantry: %s failed with an unexpected error\n", where);
}

} // namespace

extern "C" int32_t StartHttpFrontend(void* logger, void* intf, const char* csettings)
{
    // The text() copy is made inside the try as well, because its allocation can throw.
    try {
        return Gantry::HttpFrontend::start(static_cast<const FxClientLoggerIntf*>(logger),
                                           static_cast<const FxCallowayIntf*>(intf), text(csettings));
    } catch (...) {
        reportEscaped("StartHttpFrontend");
        // Reached only after an exception; otherwise the caller gets the value that start
        // returned.
        return 3;
    }
}

extern "C" void UpdateHttpFrontendSettings(const char* csettings)
{
    try {
        Gantry::HttpFrontend::updateSettings(text(csettings));
    } catch (...) {
        reportEscaped("UpdateHttpFrontendSettings");
    }
}

extern "C" void StopHttpFrontend(void)
{
    try {
        Gantry::HttpFrontend::stop();
    } catch (...) {
        reportEscaped("StopHttpFrontend");
    }
}

// There is no return value, so an exception here shows up on stderr alone and the caller is not
// told.
extern "C" void HttpFrontendReceiveData(int32_t requestId, const char* data)
{
    try {
        Gantry::HttpFrontend::receiveData(requestId, text(data));
    } catch (...) {
        reportEscaped("HttpFrontendReceiveData");
    }
}

extern "C" void HttpFrontendReceiveLentData(int32_t requestId, const char* data, size_t size,
                                            void (*release)(void* context), void* context)
{
    // A null data pointer becomes an empty text of size 0, whatever size says, while release and
    // context are still handed over with it.
    try {
        // Held from here on, so that the bytes go back on every road, a failure's too.
        auto lent = std::make_shared<const Gantry::LentText>(data ? data : "", data ? size : 0, release, context);
        Gantry::HttpFrontend::receiveLentData(requestId, std::move(lent));
    } catch (...) {
        reportEscaped("HttpFrontendReceiveLentData");
    }
}

extern "C" void HttpFrontendReceiveStatus(int32_t requestId, int32_t code, const char* message)
{
    try {
        Gantry::HttpFrontend::receiveStatus(requestId, code, text(message));
    } catch (...) {
        reportEscaped("HttpFrontendReceiveStatus");
    }
}

extern "C" void HttpFrontendReceiveRetryLater(int32_t requestId, int32_t retryAfterSeconds, const char* message)
{
    try {
        Gantry::HttpFrontend::receiveRetryLater(requestId, retryAfterSeconds, text(message));
    } catch (...) {
        reportEscaped("HttpFrontendReceiveRetryLater");
    }
}
