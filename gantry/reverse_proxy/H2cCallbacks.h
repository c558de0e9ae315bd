#pragma once

#include "reverse_proxy/H2cSession.h"

#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <cstdint>

namespace Gantry {

// nghttp2's callbacks of a session, whose user data is the H2cSession: streams begun, their
// header fields and bodies taken, closed streams ended, and answers handed over as nghttp2 sends.
struct H2cCallbacks
{
    // The session's stream of the id, or none.
    static H2cSession::Stream* find(void* user, int32_t id);
    static int onBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* user);
    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t nameLength,
                        const uint8_t* value, size_t valueLength, uint8_t, void* user);
    static int onFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static int onDataChunk(nghttp2_session* session, uint8_t, int32_t id, const uint8_t* data, size_t length, void* user);
    static int onStreamClose(nghttp2_session*, int32_t id, uint32_t code, void* user);
    static ssize_t readAnswer(nghttp2_session*, int32_t id, uint8_t* buffer, size_t length, uint32_t* flags,
                              nghttp2_data_source*, void* user);
};

} // namespace Gantry
