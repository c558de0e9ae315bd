#ifndef GANTRY_INTEROP_GANTRY_LENT_H
#define GANTRY_INTEROP_GANTRY_LENT_H

/* The reply export of libGantry's front end that takes an answer's bytes without a copy. */

#include "interop/gantry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The same JSON answer as HttpFrontendReceiveData, as size bytes that the front end sends as they are,
 * without a copy: the caller keeps them unchanged until the front end calls release(context), once, from
 * any thread, when it has sent or dropped them (at once when no request takes them). */
GANTRY_EXPORT void HttpFrontendReceiveLentData(int32_t requestId, const char* data, size_t size,
                                               void (*release)(void* context), void* context);

#ifdef __cplusplus
}
#endif

#endif
