#pragma once

#include "interop/AnswerQueue.h"
#include "interop/ClientLogger.h"
#include "interop/gantry.h"
#include "locking/Mutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace Gantry {

struct DocumentLocator
{
    std::string DocId;
    FxDocumentType DocType = GCI_CANVAS;
};

struct ElementLocator
{
    DocumentLocator Document;
    std::string ElementId;
    FxElementType ElementType = GCI_ANY_WIDGET;
};

// The bridge to the REST back end for one run of the front end: hands out request ids, files each
// request as pending before it calls the back end's table once, and routes the back end's answers to
// the pending request by id. The dispatcher state (the pending map) is guarded by one mutex; the
// back end's answers never wait for a client, as every request buffers its own answers.
class ClientIntf : public ClientLogger
{
public:
    // A request as the front end sees it: its id and its answers (-1 and null after the stop).
    struct Call
    {
        int32_t id = -1;
        std::shared_ptr<AnswerQueue> answers;
    };

    ClientIntf(const FxClientLoggerIntf* logger, const FxCallowayIntf* intf,
               size_t answerByteLimit = AnswerQueue::kDefaultByteLimit);

    Call GetServerInfo();
    Call GetDocument(const std::string& authToken, bool subscribe, const DocumentLocator& doc,
                     const std::string& query, const std::string& remoteAddr);
    Call GetDocumentList(const std::string& authToken, bool subscribe, FxDocumentType docType,
                         const std::string& query, const std::string& remoteAddr);
    Call SetDocument(const std::string& authToken, const DocumentLocator& doc, const std::string& params,
                     const std::string& query, const std::string& remoteAddr);
    Call CreateDocument(const std::string& authToken, FxDocumentType docType, const std::string& params,
                        const std::string& query, const std::string& remoteAddr);
    Call DeleteDocument(const std::string& authToken, const DocumentLocator& doc, const std::string& query,
                        const std::string& remoteAddr);
    Call GetElement(const std::string& authToken, bool subscribe, const ElementLocator& element,
                    const std::string& query, const std::string& remoteAddr);
    Call GetElementList(const std::string& authToken, bool subscribe, const DocumentLocator& doc,
                        FxElementType elementType, const std::string& query, const std::string& remoteAddr);
    Call GetAsset(const std::string& authToken, const ElementLocator& element, const std::string& query,
                  const std::string& remoteAddr);
    Call SetElement(const std::string& authToken, const ElementLocator& element, const std::string& params,
                    const std::string& query, const std::string& remoteAddr);
    Call CreateElement(const std::string& authToken, const DocumentLocator& doc, FxElementType elementType,
                       const std::string& params, const std::string& query, const std::string& remoteAddr);
    Call DeleteElement(const std::string& authToken, const ElementLocator& element, const std::string& query,
                       const std::string& remoteAddr);
    Call Login(const std::string& params, const std::string& remoteAddr);
    Call SamlLogin(const std::string& params, const std::string& remoteAddr);
    Call Logout(const std::string& authToken, const std::string& params, const std::string& remoteAddr);
    Call GetMipmapInfo(const std::string& authToken, const std::string& publicHashHex, uint32_t page,
                       const std::string& canvasId, const std::string& remoteAddr);
    Call GetMipmapLevel(const std::string& authToken, const std::string& publicHashHex, uint32_t page,
                        uint32_t level, const std::string& canvasId, const std::string& remoteAddr);
    Call GetAssetByHash(const std::string& authToken, const std::string& publicHashHex,
                        const std::string& canvasId, const std::string& remoteAddr);
    // The token alone, answered with one status; only when checksTokens.
    Call CheckToken(const std::string& authToken, const std::string& remoteAddr);
    // The back end checks a token on its own, before a request's body is read.
    bool checksTokens() const;

    // Ends a subscribed request: the back end drops it, then its answer queue is closed.
    void Unsubscribe(int32_t requestId);
    void ReceiveData(int32_t requestId, std::string data);
    // The same with bytes the back end lends until the answer has been sent or dropped.
    void ReceiveLentData(int32_t requestId, std::shared_ptr<const LentText> data);
    void ReceiveStatus(int32_t requestId, int32_t code, std::string message);
    // A refusal for now: the request ends with 429 and its Retry-After.
    void ReceiveRetryLater(int32_t requestId, int32_t retryAfterSeconds, std::string message);

    // Stops the dispatcher: the table is dropped, every pending request ends with a shutdown answer,
    // later requests get id -1 and later answers are dropped.
    void Stop();
    bool stopped() const;

private:
    struct Pending
    {
        std::shared_ptr<AnswerQueue> answers;
        bool singleShot = true;
    };

    // Files a new pending request, or gives id -1 when the dispatcher has stopped.
    Call file(bool singleShot);
    // Files the request, then makes its one call of the table with the request's number, so an answer
    // given from inside the callback finds it; no call when stopped or when the table lacks the entry.
    template <class Entry, class... Args>
    Call forward(bool singleShot, const char* authToken, const std::string& remoteAddr, Entry FxCallowayIntf::*entry,
                 Args... args)
    {
        const FxCallowayIntf* t = table();
        if (t == nullptr)
            return {};
        Call call = file(singleShot);
        if (call.id < 0)
            return call;
        FxRequest r{call.id, remoteAddr.c_str(), authToken};
        if (t->*entry)
            (t->*entry)(t->calloway, &r, args...);
        return call;
    }
    void deliver(int32_t requestId, Answer answer, const char* unknownMessage);
    const FxCallowayIntf* table() const;

    std::atomic<const FxCallowayIntf*> m_intf;
    std::atomic<int32_t> m_idCounter{0};
    const size_t m_answerByteLimit;
    mutable Locking::Mutex m_mutex;
    std::unordered_map<int32_t, Pending> m_requestsMap LOCKING_GUARDED_BY(m_mutex);
};

} // namespace Gantry
