/*
 * Plays the back end for front end tests: it records the requests it is handed and answers them
 * with what the test set beforehand. A typical handler in g_table takes g_mutex, fills a slot in
 * g_calls and ends in done(), which unlocks and sends the answer under the request's id. Tests
 * look at the calls and log lines through the stub_ functions, at once or by waiting on g_changed.
 * One mutex guards all the changing state, and it is not held during calls into the front end,
 * because those can call back into this code.
 */
#include "StubCalloway.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Both tables have a fixed size. Once one is full, further entries are dropped and its count stays
   at 4096, but requests are still answered. */
#define STUB_MAX_CALLS 4096
#define STUB_MAX_LOGS 4096

static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
/* Broadcast to all waiters, because they may be waiting for different things: calls, log lines or
   returned answers. */
static pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER;
static StubCall g_calls[STUB_MAX_CALLS];
static int g_callCount;
static char* g_logs[STUB_MAX_LOGS];
static int g_logCount;
static char* g_answerData;
/* A negative code means that no status is sent. With no data set either, as after a reset,
   requests stay unanswered. */
static int g_answerCode = -1;
static char* g_answerMessage;
static int g_lendAnswers;     /* data answers go through HttpFrontendReceiveLentData */
static int g_lentOutstanding; /* lent answers the front end has not given back yet */
static int g_tokenCode; /* the status of every token check */
static char* g_tokenMessage;

/* Null stays null and does not become an empty string, so a test can tell an absent argument from
   an empty one. The caller frees the result. */
static char* copy(const char* s)
{
    if (!s)
        return NULL;
    size_t n = strlen(s) + 1;
    char* d = malloc(n);
    memcpy(d, s, n);
    return d;
}

static void freeCall(StubCall* c)
{
    free(c->remoteAddr);
    free(c->authToken);
    free(c->docId);
    free(c->elementId);
    free(c->query);
    free(c->params);
    free(c->publicHashHex);
    free(c->canvasId);
    /* Clears the freed pointers too, so the slot can't lead to a second free. */
    memset(c, 0, sizeof *c);
}

/* Leaves g_lentOutstanding alone, since answers still on loan come back later through
   giveBackLent() and are counted down there. Strings in earlier stub_call() results end here. */
void stub_reset(void)
{
    pthread_mutex_lock(&g_mutex);
    for (int i = 0; i < g_callCount; ++i)
        freeCall(&g_calls[i]);
    g_callCount = 0;
    for (int i = 0; i < g_logCount; ++i)
        free(g_logs[i]);
    g_logCount = 0;
    free(g_answerData);
    free(g_answerMessage);
    g_answerData = NULL;
    g_answerMessage = NULL;
    g_answerCode = -1;
    g_lendAnswers = 0;
    free(g_tokenMessage);
    g_tokenMessage = NULL;
    g_tokenCode = 0;
    pthread_mutex_unlock(&g_mutex);
}

/* Holds for every later token check until it is replaced or reset. */
void stub_refuse_tokens(int code, const char* message)
{
    pthread_mutex_lock(&g_mutex);
    free(g_tokenMessage);
    g_tokenMessage = copy(message);
    g_tokenCode = code;
    pthread_mutex_unlock(&g_mutex);
}

/* Sets the answer for all later requests, not just the next one. Data and status are independent:
   data with code -1 sends only the data, null data with code 5 only the status, and when both are
   set the data goes first. */
void stub_answer_inline(const char* data, int code, const char* message)
{
    pthread_mutex_lock(&g_mutex);
    free(g_answerData);
    free(g_answerMessage);
    g_answerData = copy(data);
    g_answerMessage = copy(message);
    g_answerCode = code;
    pthread_mutex_unlock(&g_mutex);
}

/* Needs g_mutex held. Returns the slot for the handler to complete, or null when the table is
   full, so callers test it before they write. The count rises before the slot is complete, which
   waiters can't see as long as the handler keeps the lock. */
static StubCall* record(const char* op, const FxRequest* r)
{
    if (g_callCount >= STUB_MAX_CALLS)
        return NULL;
    StubCall* c = &g_calls[g_callCount++];
    memset(c, 0, sizeof *c);
    /* The memset leaves the last byte zero, so a name too long for the field is cut but still
       terminated. */
    strncpy(c->op, op, sizeof c->op - 1);
    /* -1 marks an operation without a subscribe argument, as distinct from a recorded false (0) or
       true (1). */
    c->subscribe = -1;
    if (r) {
        c->requestId = r->requestId;
        c->remoteAddr = copy(r->remoteAddr);
        c->authToken = copy(r->authToken);
    }
    return c;
}

void stub_lend_answers(int lend)
{
    pthread_mutex_lock(&g_mutex);
    g_lendAnswers = lend;
    pthread_mutex_unlock(&g_mutex);
}

/* The front end gives a lent answer back: its bytes go. */
static void giveBackLent(void* context)
{
    /* This lock is why done() unlocks before it lends: the front end may give the answer back from
       within that very call. */
    pthread_mutex_lock(&g_mutex);
    --g_lentOutstanding;
    pthread_cond_broadcast(&g_changed);
    pthread_mutex_unlock(&g_mutex);
    free(context);
}

/* Records under the lock, then answers (outside the lock) as told. */
static void done(int requestId)
{
    /* Entered with g_mutex held by the handler. The answer is copied before unlocking, so a test
       that replaces or resets it meanwhile can't free the strings being sent. */
    char* data = copy(g_answerData);
    int code = g_answerCode;
    char* message = copy(g_answerMessage);
    const int lend = data && g_lendAnswers;
    /* Counted while still locked, so the decrement in giveBackLent() can't come first and no
       waiter sees zero with this answer on its way. */
    if (lend)
        ++g_lentOutstanding;
    pthread_cond_broadcast(&g_changed);
    pthread_mutex_unlock(&g_mutex);
    if (lend) {
        HttpFrontendReceiveLentData(requestId, data, strlen(data), giveBackLent, data);
        data = NULL; /* the front end's until it gives it back */
    }
    if (data)
        HttpFrontendReceiveData(requestId, data);
    if (code >= 0)
        HttpFrontendReceiveStatus(requestId, code, message);
    free(data);
    free(message);
}

/* A null slot is the full-table case. A null locator leaves docId null and docType 0. */
static void setDoc(StubCall* c, const FxDocumentLocator* d)
{
    if (!c || !d)
        return;
    c->docId = copy(d->docId);
    c->docType = (unsigned)d->docType;
}

static void setElement(StubCall* c, const FxElementLocator* e)
{
    if (!c || !e)
        return;
    /* An element is recorded with the document it belongs to, so docId and docType are filled in
       as well. */
    setDoc(c, &e->document);
    c->elementId = copy(e->elementId);
    c->elementType = (unsigned)e->elementType;
}

/* Sends no answer, so it wakes the waiters and unlocks by itself instead of going through done(). */
static void unsubscribe(void* ctx, int requestId)
{
    (void)ctx;
    pthread_mutex_lock(&g_mutex);
    StubCall* c = record("unsubscribe", NULL);
    if (c)
        c->requestId = requestId;
    pthread_cond_broadcast(&g_changed);
    pthread_mutex_unlock(&g_mutex);
}

/* Receives a bare id and no FxRequest, so the id is stored by hand, and remoteAddr and authToken
   stay null. */
static void get_server_info(void* ctx, int requestId)
{
    (void)ctx;
    pthread_mutex_lock(&g_mutex);
    StubCall* c = record("get_server_info", NULL);
    if (c)
        c->requestId = requestId;
    done(requestId);
}

/* Shows the pattern of the recording handlers below: lock, record, copy the strings so that they
   outlive the call, then done(). A path that skipped done() would leave the mutex locked and the
   next handler stuck. */
static void get_document(void* ctx, const FxRequest* r, bool subscribe, const FxDocumentLocator* d, const char* query)
{
    (void)ctx;
    pthread_mutex_lock(&g_mutex);
    StubCall* c = record("get_document", r);
    if (c) {
        c->subscribe = subscribe;
        setDoc(c, d);
        c->query = copy(query);
    }
    done(r->requestId);
}

static void get_document_list(void* ctx, const FxRequest* r, bool subscribe, FxDocumentType t, const char* query)
{
    (void)ctx;
    pthread_mutex_lock(&g_mutex);
    StubCall* c = record("get_document_list", r);
    if (c) {
        c->subscribe = subscribe;
        c->docType = (unsigned)t;
        c->query = copy(query);
    }
    done(r->requestId);
}

static void set_document(void* ctx, const FxRequest* r, const FxDocumentLocator* d, const char* params,
                         const char* query)
{
    (void)ctx;
    pthread_mutex_lock(&g_mutex);
    StubCall* c = record("set_document", r);
    if (c) {
        setDoc(c, d);
        c->params = copy(params);
        c->query = copy(query);
    }
    done(r->requestId);
}

/* There is no locator for a document yet to be made, so docId stays null and only the type is
   kept. */
static void create_document(void* ctx, const FxRequest* r, FxDocumentType t, const char* params, const char* query)
{
    (void)ctx;
    pthread_mutex_lock(&g_mutex);
    StubCall* c = record("create_document", r);
    if (c) {
        c->docType = (unsigned)t;
        c->params = copy(params);
        c->query = copy(query);
    }
    done(r->requestId);
}

static void delete_document(void* ctx, const FxRequest* r, const FxDocumentLocator* d, const char* query)
{
    (void)ctx;
    pthread_mutex_lock(&g_mutex);
    StubCall* c = record("delete_document", r);
    if (c) {
        setDoc(c, d);
        c->query = copy(query);
    }
    done(r->requestId);
}

static void get_element(void* ctx, const FxRequest* r, bool subscribe, const FxElementLocator* e, const char* query)
{
    (void)ctx;
    pthread_mutex_lock(&g_mutex);
    StubCall* c = record("get_element", r);
    if (c) {
        c->subscribe = subscribe;
        setElement(c, e);
        c->query = copy(query);
    }
    done(r->requestId);
}

/* docType comes from the locator and elementType from the argument. elementId stays null, as no
   single element is named. */
static void get_element_list(void* ctx, const FxRequest* r, bool subscribe, const FxDocumentLocator* d,
                             FxElementType t, const char* query)
{
    (void)ctx;
    pthread_mutex_lock(&g_mutex);
    StubCall* c = record("get_element_list", r);
    if (c) {
        c->subscribe = subscribe;
        setDoc(c, d);
        c->elementType = (unsigned)t;
        c->query = copy(query);
    }
    done(r->requestId);
}

static void get_asset(void* ctx, const FxRequest* r, const FxElementLocator* e, const char* query)
{
    (void)ctx;
    pthread_mutex_lock(&g_mutex);
    StubCall* c = record("get_asset", r);
    if (c) {
        setElement(c, e);
        c->query = copy(query);
    }
    done(r->requestId);
}

static void set_element(void* ctx, const FxRequest* r, const FxElementLocator* e, const char* params, const char* query)
{
    (void)ctx;
    pthread_mutex_lock(&g_mutex);
    StubCall* c = record("set_element", r);
    if (c) {
        setElement(c, e);
        c->params = copy(params);
        c->query = copy(query);
    }
    done(r->requestId);
}

static void create_element(void* ctx, const FxRequest* r, const FxDocumentLocator* d, FxElementType t,
                           const char* params, const char* query)
{
    (void)ctx;
    pthread_mutex_lock(&g_mutex);
    StubCall* c = record("create_element", r);
    if (c) {
        setDoc(c, d);
        c->elementType = (unsigned)t;
        c->params = copy(params);
        c->query = copy(query);
    }
    done(r->requestId);
}

static void delete_element(void* ctx, const FxRequest* r, const FxElementLocator* e, const char* query)
{
    (void)ctx;
    pthread_mutex_lock(&g_mutex);
    StubCall* c = record("delete_element", r);
    if (c) {
        setElement(c, e);
        c->query = copy(query);
    }
    done(r->requestId);
}

/* Common body of the handlers whose only argument of their own is params. It locks and, through
   done(), unlocks, so they must not take the mutex themselves. */
static void withParams(const char* op, const FxRequest* r, const char* params)
{
    pthread_mutex_lock(&g_mutex);
    StubCall* c = record(op, r);
    if (c)
        c->params = copy(params);
    done(r->requestId);
}

static void login(void* ctx, const FxRequest* r, const char* params)
{
    (void)ctx;
    withParams("login", r, params);
}

static void saml_login(void* ctx, const FxRequest* r, const char* params)
{
    (void)ctx;
    withParams("saml_login", r, params);
}

static void logout(void* ctx, const FxRequest* r, const char* params)
{
    (void)ctx;
    withParams("logout", r, params);
}

static void get_mipmap_info(void* ctx, const FxRequest* r, const char* hash, uint32_t page, const char* canvasId)
{
    (void)ctx;
    pthread_mutex_lock(&g_mutex);
    StubCall* c = record("get_mipmap_info", r);
    if (c) {
        c->publicHashHex = copy(hash);
        c->page = page;
        c->canvasId = copy(canvasId);
    }
    done(r->requestId);
}

/* Operations without a page or level leave these fields at 0, so a test should look at op before
   it reads meaning into a 0. */
static void get_mipmap_level(void* ctx, const FxRequest* r, const char* hash, uint32_t page, uint32_t level,
                             const char* canvasId)
{
    (void)ctx;
    pthread_mutex_lock(&g_mutex);
    StubCall* c = record("get_mipmap_level", r);
    if (c) {
        c->publicHashHex = copy(hash);
        c->page = page;
        c->level = level;
        c->canvasId = copy(canvasId);
    }
    done(r->requestId);
}

static void get_asset_by_hash(void* ctx, const FxRequest* r, const char* hash, const char* canvasId)
{
    (void)ctx;
    pthread_mutex_lock(&g_mutex);
    StubCall* c = record("get_asset_by_hash", r);
    if (c) {
        c->publicHashHex = copy(hash);
        c->canvasId = copy(canvasId);
    }
    done(r->requestId);
}

/* Not recorded as a call: the front end checks a token before it reads a body. */
static void check_token(void* ctx, const FxRequest* r)
{
    (void)ctx;
    pthread_mutex_lock(&g_mutex);
    const int code = g_tokenCode;
    /* Copied under the lock because stub_refuse_tokens() may free the original while the status is
       being sent. Nothing is broadcast, since no waiter's condition changes here. */
    char* message = copy(g_tokenMessage);
    pthread_mutex_unlock(&g_mutex);
    HttpFrontendReceiveStatus(r->requestId, code, message);
    free(message);
}

/* Filled by position, so the order must follow the fields of FxCallowayIntf. Handlers with the
   same signature, such as login, saml_login and logout, could be swapped without a compiler error. */
static const FxCallowayIntf g_table = {
    NULL,        unsubscribe,    get_server_info, get_document,    get_document_list, set_document, create_document,
    delete_document, get_element, get_element_list, get_asset,     set_element,       create_element, delete_element,
    login,       saml_login,     logout,          get_mipmap_info, get_mipmap_level,  get_asset_by_hash,
    check_token};

/* Neither string may be null, as strlen() reads both. */
static void logLine(const char* level, const char* message)
{
    pthread_mutex_lock(&g_mutex);
    if (g_logCount < STUB_MAX_LOGS) {
        /* The 3 covers the colon, the space and the terminating zero: "info" with "ok" needs 4 + 2
           + 3 = 9 bytes. */
        size_t n = strlen(level) + strlen(message) + 3;
        char* line = malloc(n);
        strcpy(line, level);
        strcat(line, ": ");
        strcat(line, message);
        g_logs[g_logCount++] = line;
    }
    pthread_cond_broadcast(&g_changed);
    pthread_mutex_unlock(&g_mutex);
}

static void log_debug(const char* m)
{
    logLine("debug", m);
}

static void log_info(const char* m)
{
    logLine("info", m);
}

static void log_error(const char* m)
{
    logLine("error", m);
}

static void log_warning(const char* m)
{
    logLine("warning", m);
}

/* All four functions have the same type, so a wrong order would compile and put the wrong level
   before each line. */
static const FxClientLoggerIntf g_logger = {log_debug, log_info, log_error, log_warning};

const FxCallowayIntf* stub_table(void)
{
    return &g_table;
}

const FxClientLoggerIntf* stub_logger(void)
{
    return &g_logger;
}

/* Returns the last result of ready(), so 0 means that the time ran out. ready() runs with g_mutex
   held and must read the globals directly: a stub_ function that locks would block on the same
   mutex. */
static int waitUntil(int (*ready)(const void*), const void* arg, int guardMs)
{
    struct timespec until;
    /* The deadline is absolute, so repeated wake-ups don't lengthen the wait. It uses the realtime
       clock because a condition variable with default attributes is timed against that one. */
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += guardMs / 1000;
    until.tv_nsec += (long)(guardMs % 1000) * 1000000L;
    /* tv_nsec must stay below one second. Starting at 0.7 s past a second, 1500 ms adds 1 s and
       0.5 s; the resulting 1.2 s of nanoseconds becomes 0.2 s and one more second. */
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&g_mutex);
    int ok = ready(arg);
    /* The condition is tested before the first sleep, since it may already hold, and again after
       each wake-up, which may be spurious or meant for another waiter. */
    while (!ok) {
        if (pthread_cond_timedwait(&g_changed, &g_mutex, &until) == ETIMEDOUT) {
            /* A last look, because the condition may have come true between the timeout and
               getting the mutex back. */
            ok = ready(arg);
            break;
        }
        ok = ready(arg);
    }
    pthread_mutex_unlock(&g_mutex);
    return ok;
}

/* Tests for at least the wanted number, so calls that arrive in a burst can't jump past it. */
static int enoughCalls(const void* arg)
{
    return g_callCount >= *(const int*)arg;
}

int stub_wait_calls(int n, int guardMs)
{
    return waitUntil(enoughCalls, &n, guardMs);
}

/* Also true when nothing has been lent yet, so a wait that starts before the answer goes out
   returns at once. */
static int noneLent(const void* arg)
{
    (void)arg;
    return g_lentOutstanding == 0;
}

int stub_wait_lent_returned(int guardMs)
{
    return waitUntil(noneLent, NULL, guardMs);
}

int stub_lent_outstanding(void)
{
    pthread_mutex_lock(&g_mutex);
    int n = g_lentOutstanding;
    pthread_mutex_unlock(&g_mutex);
    return n;
}

int stub_call_count(void)
{
    pthread_mutex_lock(&g_mutex);
    int n = g_callCount;
    pthread_mutex_unlock(&g_mutex);
    return n;
}

/* A shallow copy: its strings still belong to g_calls and last until stub_reset(). An index out of
   range gives a zeroed call with null strings, not an error. */
StubCall stub_call(int i)
{
    StubCall c;
    memset(&c, 0, sizeof c);
    pthread_mutex_lock(&g_mutex);
    if (i >= 0 && i < g_callCount)
        c = g_calls[i];
    pthread_mutex_unlock(&g_mutex);
    return c;
}

/* Needs g_mutex held. The search covers the level prefix too, so "error: " finds any line logged
   as an error. */
static int hasLog(const void* arg)
{
    for (int i = 0; i < g_logCount; ++i)
        if (strstr(g_logs[i], (const char*)arg))
            return 1;
    return 0;
}

int stub_wait_log(const char* text, int guardMs)
{
    return waitUntil(hasLog, text, guardMs);
}

/* Looks once and does not wait. For a line that another thread may still be about to log, use
   stub_wait_log(). */
int stub_log_contains(const char* text)
{
    pthread_mutex_lock(&g_mutex);
    int found = hasLog(text);
    pthread_mutex_unlock(&g_mutex);
    return found;
}
