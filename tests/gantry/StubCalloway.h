#ifndef GANTRY_TESTS_STUB_CALLOWAY_H
#define GANTRY_TESTS_STUB_CALLOWAY_H

/* A stand-in REST back end written against the C interface alone: it records every callback and
 * log line and, when told, answers each request from inside its callback. */

#include "interop/gantry.h"
#include "interop/gantry_lent.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StubCall {
    char op[32];
    int requestId;
    char* remoteAddr;
    char* authToken; /* null when the front end passed null */
    int subscribe;   /* -1: the entry takes no flag */
    char* docId;
    unsigned docType;
    char* elementId;
    unsigned elementType;
    char* query;
    char* params;
    char* publicHashHex;
    unsigned page;
    unsigned level;
    char* canvasId;
} StubCall;

/* Forgets every call, log line and answer mode. */
void stub_reset(void);
const FxCallowayIntf* stub_table(void);
const FxClientLoggerIntf* stub_logger(void);
/* Every later request is answered from inside its callback: with data when data is not null, then
 * with the status when code >= 0. */
void stub_answer_inline(const char* data, int code, const char* message);
/* With lend not 0, every later data answer is lent to the front end (HttpFrontendReceiveLentData) in
 * place of a copy; reset ends it. */
void stub_lend_answers(int lend);
/* Lent answers the front end has not given back yet, and a wait until it has given back all of them
 * (0 when the guard time passed first). */
int stub_lent_outstanding(void);
int stub_wait_lent_returned(int guardMs);
/* Every later token check is answered with the status (0, valid, after a reset). */
void stub_refuse_tokens(int code, const char* message);
/* Waits until at least n calls were made; 0 when the guard time passed first. */
int stub_wait_calls(int n, int guardMs);
int stub_call_count(void);
/* A copy of call i, valid until the next reset. */
StubCall stub_call(int i);
/* Waits until a log line containing the text was written; 0 when the guard time passed first. */
int stub_wait_log(const char* text, int guardMs);
int stub_log_contains(const char* text);

#ifdef __cplusplus
}
#endif

#endif
