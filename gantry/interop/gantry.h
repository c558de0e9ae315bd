#ifndef GANTRY_INTEROP_GANTRY_H
#define GANTRY_INTEROP_GANTRY_H

/* The C interface of libGantry, the web-facing library (HTTP front end and reverse proxy). */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GANTRY_EXPORT __attribute__((visibility("default")))

/* The real client address of a connection that the reverse proxy relays to the sync server, looked
 * up by the local port of the proxy's outgoing socket (the peer port the sync server sees).
 * 0: no relayed connection under the port (buffer and size untouched).
 * 1: the address, NUL-terminated, was copied into the buffer (it was shorter than *size).
 * -1: the buffer is too small; *size is set to the address length plus 1, the buffer is untouched. */
GANTRY_EXPORT int GetReverseProxyRealIp(int port, char* buffer, size_t* size);

#ifdef __cplusplus
}
#endif

#endif
