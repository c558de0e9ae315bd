#ifndef GANTRY_INTEROP_GANTRY_H
#define GANTRY_INTEROP_GANTRY_H

/* The C interface of libGantry, the web-facing library (HTTP front end and reverse proxy). */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GANTRY_EXPORT __attribute__((visibility("default")))

/* Kinds of document a REST request addresses; the numbers are shared with the REST back end. */
typedef enum FxDocumentType {
    GCI_CANVAS = 0,
    GCI_CANVAS_PERMISSIONS = 1,
    GCI_CLIENT = 2,
    GCI_VANTOR = 3,
    GCI_PERSONAL_FOLDER = 4,
    GCI_SERVER_INDEX = 5,
    GCI_SERVER_INDEX_PERMISSIONS = 6,
    GCI_USER = 7,
    GCI_GROUP = 8,
    GCI_SERVER_CONFIG = 9,
    GCI_API_TOKENS = 11,
    GCI_AUDIT_LOG = 12,
    GCI_DOCUMENT_TYPE_MAX_ = 0xffffffffu /* keeps the representation unsigned 32-bit */
} FxDocumentType;

/* Kinds of element a REST request addresses. */
typedef enum FxElementType {
    GCI_ANY_WIDGET = 0,
    GCI_ANCHOR_WIDGET = 1,
    GCI_BROWSER_WIDGET = 2,
    GCI_NOTE_WIDGET = 3,
    GCI_IMAGE_WIDGET = 4,
    GCI_PDF_WIDGET = 5,
    GCI_VIDEO_WIDGET = 6,
    GCI_VIDEO_INPUT_WIDGET = 7,
    GCI_CANVAS_BACKGROUND = 8,
    GCI_CONNECTOR = 9,
    GCI_CLIENT_STATE = 10,
    GCI_WORKSPACE = 11,
    GCI_VIDEO_OUTPUT = 12,
    GCI_VIDEO_INPUT = 13,
    GCI_SERVER_INDEX_FOLDER = 14,
    GCI_GROUP_MEMBER = 15,
    GCI_SERVER_CONFIG_SETTING = 16,
    GCI_API_TOKEN = 17,
    GCI_AUDIT_LOG_EVENT = 18,
    GCI_UPLOAD = 19,
    GCI_IP_VIDEO_WIDGET = 20,
    GCI_RDP_WIDGET = 21,
    GCI_TABLE_WIDGET = 22,
    GCI_TABLE_CELL = 23,
    GCI_ANNOTATION = 24,
    GCI_ELEMENT_TYPE_MAX_ = 0xffffffffu
} FxElementType;

/* Status codes of the back end's answers (HttpFrontendReceiveStatus). */
typedef enum FxErrorCodeEnum {
    GCI_OK = 0,
    GCI_INTERNAL_SERVER_ERROR = 1,
    GCI_NOT_IMPLEMENTED = 2,
    GCI_NOT_FOUND = 3,
    GCI_BAD_REQUEST = 4,
    GCI_CONFLICT = 5,
    GCI_FORBIDDEN = 6,
    GCI_UNAUTHORIZED = 7,
    GCI_SERVICE_UNAVAILABLE = 8 /* the server cannot take the change now (its storage cannot write) */
} FxErrorCodeEnum;

/* Passed with every request; the texts belong to the front end and live only during the call. */
typedef struct FxRequest {
    int requestId;
    const char* remoteAddr;
    const char* authToken; /* empty without a token; null for the two logins */
} FxRequest;

typedef struct FxDocumentLocator {
    const char* docId;
    FxDocumentType docType;
} FxDocumentLocator;

typedef struct FxElementLocator {
    FxDocumentLocator document;
    const char* elementId;
    FxElementType elementType;
} FxElementLocator;

/* The host's log sinks; each receives one finished line, valid only during the call. */
typedef struct FxClientLoggerIntf {
    void (*log_debug)(const char* message);
    void (*log_info)(const char* message);
    void (*log_error)(const char* message);
    void (*log_warning)(const char* message);
} FxClientLoggerIntf;

/* The REST back end's callback table. Every entry gets the context pointer first and returns at
 * once; answers come later through HttpFrontendReceiveData and HttpFrontendReceiveStatus. */
typedef struct FxCallowayIntf {
    void* calloway;
    void (*unsubscribe)(void* ctx, int requestId);
    void (*get_server_info)(void* ctx, int requestId);
    void (*get_document)(void* ctx, const FxRequest* request, bool subscribe, const FxDocumentLocator* doc,
                         const char* query);
    void (*get_document_list)(void* ctx, const FxRequest* request, bool subscribe, FxDocumentType docType,
                              const char* query);
    void (*set_document)(void* ctx, const FxRequest* request, const FxDocumentLocator* doc, const char* params,
                         const char* query);
    void (*create_document)(void* ctx, const FxRequest* request, FxDocumentType docType, const char* params,
                            const char* query);
    void (*delete_document)(void* ctx, const FxRequest* request, const FxDocumentLocator* doc, const char* query);
    void (*get_element)(void* ctx, const FxRequest* request, bool subscribe, const FxElementLocator* element,
                        const char* query);
    void (*get_element_list)(void* ctx, const FxRequest* request, bool subscribe, const FxDocumentLocator* doc,
                             FxElementType elementType, const char* query);
    void (*get_asset)(void* ctx, const FxRequest* request, const FxElementLocator* element, const char* query);
    void (*set_element)(void* ctx, const FxRequest* request, const FxElementLocator* element, const char* params,
                        const char* query);
    void (*create_element)(void* ctx, const FxRequest* request, const FxDocumentLocator* doc,
                           FxElementType elementType, const char* params, const char* query);
    void (*delete_element)(void* ctx, const FxRequest* request, const FxElementLocator* element, const char* query);
    void (*login)(void* ctx, const FxRequest* request, const char* params);
    void (*saml_login)(void* ctx, const FxRequest* request, const char* params);
    void (*logout)(void* ctx, const FxRequest* request, const char* params);
    void (*get_mipmap_info)(void* ctx, const FxRequest* request, const char* publicHashHex, uint32_t page,
                            const char* canvasId);
    void (*get_mipmap_level)(void* ctx, const FxRequest* request, const char* publicHashHex, uint32_t page,
                             uint32_t level, const char* canvasId);
    void (*get_asset_by_hash)(void* ctx, const FxRequest* request, const char* publicHashHex, const char* canvasId);
    /* Checks the request's token alone: status 0 when it is valid, else the status and text that an
     * operation with that token is refused with. The front end asks it before it reads a body; a table
     * without it (null) has every body read first. */
    void (*check_token)(void* ctx, const FxRequest* request);
} FxCallowayIntf;

/* HTTP front end of the REST API. Runs on the calling thread until StopHttpFrontend.
 * 0: stopped; 1: already running; 2: unusable settings; 3: the listener failed.
 * Both tables must stay valid until the call returns. */
GANTRY_EXPORT int32_t StartHttpFrontend(void* logger, void* intf, const char* csettings);
/* Replaces the running front end's settings; no effect when none runs. */
GANTRY_EXPORT void UpdateHttpFrontendSettings(const char* csettings);
/* Signals the running front end to stop and returns once it took the signal. */
GANTRY_EXPORT void StopHttpFrontend(void);
/* One JSON answer, or one status (code of FxErrorCodeEnum), for a pending request. */
GANTRY_EXPORT void HttpFrontendReceiveData(int32_t requestId, const char* data);
GANTRY_EXPORT void HttpFrontendReceiveStatus(int32_t requestId, int32_t code, const char* message);
/* Refuses a pending request for now: 429 with the message and Retry-After in seconds (at least 1). */
GANTRY_EXPORT void HttpFrontendReceiveRetryLater(int32_t requestId, int32_t retryAfterSeconds, const char* message);

/* Reverse proxy. StartReverseProxy runs on the calling thread until StopReverseProxy. */
GANTRY_EXPORT int32_t StartReverseProxy(void* logger, const char* csettings);
/* The same, calling opened(context) once, on a proxy thread, as soon as the public port takes connections. */
GANTRY_EXPORT int32_t StartReverseProxyReportingOpen(void* logger, const char* csettings, void (*opened)(void*),
                                                     void* context);
GANTRY_EXPORT void UpdateReverseProxySettings(const char* csettings);
GANTRY_EXPORT void StopReverseProxy(void);
/* 1: the certificates were reloaded; 0: they were not, or no proxy runs. */
GANTRY_EXPORT int32_t ReloadReverseProxyTLSConfig(void);

/* The real client address of a connection that the reverse proxy relays to the sync server, looked
 * up by the local port of the proxy's outgoing socket (the peer port the sync server sees).
 * 0: no relayed connection under the port (buffer and size untouched).
 * 1: the address, NUL-terminated, was copied into the buffer (it was shorter than *size).
 * -1: the buffer is too small; *size is set to the address length plus 1, the buffer is untouched. */
GANTRY_EXPORT int GetReverseProxyRealIp(int port, char* buffer, size_t* size);
/* The sync server of this process, which takes sync connections over from the reverse proxy in place
 * of a relay. The intake gets a connected stream socket's descriptor and the client's address: null
 * when the socket is the client's own TCP connection, whose peer address is the client's; the text
 * otherwise (the decrypted stream of a TLS client). 1: the intake owns the descriptor from now on;
 * 0: it did not take it. It is called on the proxy's threads and must only pass the descriptor on to
 * the server's own thread. A null intake removes it; the call returns once no call of the earlier
 * intake is under way. Without an intake, sync connections are relayed over TCP. */
typedef int (*GantrySyncIntake)(void* context, int descriptor, const char* clientIp);
GANTRY_EXPORT void SetReverseProxySyncIntake(GantrySyncIntake intake, void* context);
/* The same sync server for the sync clients that came over TLS: the intake gets the client's socket
 * together with the TLS session established on it (an OpenSSL SSL*, its reads and writes on the
 * descriptor), which goes on where the proxy left it, and the bytes the session has decrypted that no
 * one has consumed yet (size of them). The socket's peer address is the client's. 1: the intake owns
 * the descriptor and the session (SSL_free) from now on, and has only handed them on, with nothing
 * done to them on this thread after; 0: it took neither. The rest as for the intake above. */
typedef int (*GantrySyncTlsIntake)(void* context, int descriptor, void* session, const char* decrypted, size_t size);
GANTRY_EXPORT void SetReverseProxySyncTlsIntake(GantrySyncTlsIntake intake, void* context);
/* 1: round-trip time (microseconds) and delivery rate (bytes/s) written; 0: unknown port or no data. */
GANTRY_EXPORT int32_t GetReverseProxyTCPInfo(int32_t port, uint32_t* rttUs, uint64_t* bw);
/* 1: the unsent bytes of the client socket's send queue written; 0: unknown port or no data. */
GANTRY_EXPORT int32_t GetReverseProxyBufferedDataSize(int32_t port, int32_t* buffered);

#ifdef __cplusplus
}
#endif

#endif
