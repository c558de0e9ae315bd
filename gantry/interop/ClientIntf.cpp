/*
 * Turns each front-end operation into one call of the back end's C table and brings the answers
 * back by request id. An operation files a pending entry with a fresh answer queue, calls the
 * table, and returns the id and queue; the Receive methods all go through deliver, which finds the
 * entry and pushes to its queue. A single-shot entry leaves the map with its first answer, a
 * subscribed one stays until Unsubscribe or Stop. The mutex covers the map only and is released
 * before table calls and queue pushes or closes, since those run foreign code that may come back
 * in.
 */
#include "interop/ClientIntf.h"

#include "locking/ScopedLock.h"

#include <algorithm>
#include <vector>

namespace Gantry {

namespace {

// The result borrows the strings of doc, so doc must outlive it and stay unchanged while it is in
// use.
FxDocumentLocator toC(const DocumentLocator& doc)
{
    return FxDocumentLocator{doc.DocId.c_str(), doc.DocType};
}

FxElementLocator toC(const ElementLocator& element)
{
    return FxElementLocator{toC(element.Document), element.ElementId.c_str(), element.ElementType};
}

} // namespace

// A null intf gives a bridge that counts as stopped from the start.
ClientIntf::ClientIntf(const FxClientLoggerIntf* logger, const FxCallowayIntf* intf, size_t answerByteLimit)
    : ClientLogger(logger), m_intf(intf), m_answerByteLimit(answerByteLimit)
{
}

// Pairs with the release store in Stop. Callers read the pointer once into a local and use that,
// so a Stop in between cannot turn it null after their check; the table itself must therefore stay
// valid for calls already under way.
const FxCallowayIntf* ClientIntf::table() const
{
    return m_intf.load(std::memory_order_acquire);
}

bool ClientIntf::stopped() const
{
    return table() == nullptr;
}

ClientIntf::Call ClientIntf::file(bool singleShot)
{
    Locking::ScopedLock lock(m_mutex);
    // Checked under the lock, so a request is either filed before the stop or refused after it.
    if (table() == nullptr)
        return {};
    Call call;
    // fetch_add gives the old value, so the first id is 1. Relaxed order is enough, as the counter
    // only has to give distinct numbers and the map is guarded by the lock.
    call.id = m_idCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    call.answers = std::make_shared<AnswerQueue>(m_answerByteLimit);
    // The map and the returned Call share the queue, so the caller can go on reading after the
    // entry has been erased.
    m_requestsMap[call.id] = Pending{call.answers, singleShot};
    return call;
}

// Each operation files the request before it calls the table (forward), so an answer given from
// inside the callback finds it.
ClientIntf::Call ClientIntf::GetServerInfo()
{
    // Written out instead of using forward because this entry takes the bare id, not an FxRequest
    // with token and address.
    const FxCallowayIntf* t = table();
    if (t == nullptr)
        return {};
    Call call = file(true);
    // file checks for the stop again, so the id can be -1 here although the table was there a
    // moment ago.
    if (call.id >= 0 && t->get_server_info)
        t->get_server_info(t->calloway, call.id);
    return call;
}

// A plain get is single-shot and a subscription is not, hence !subscribe. The locator d and the
// strings behind it are lent for the length of the table call, so the back end must copy whatever
// it keeps.
ClientIntf::Call ClientIntf::GetDocument(const std::string& authToken, bool subscribe, const DocumentLocator& doc,
                                         const std::string& query, const std::string& remoteAddr)
{
    const FxDocumentLocator d = toC(doc);
    return forward(!subscribe, authToken.c_str(), remoteAddr, &FxCallowayIntf::get_document, subscribe, &d,
                   query.c_str());
}

// Needs no locator, as the list is chosen by type alone; subscribe decides the life of the entry
// as in GetDocument.
ClientIntf::Call ClientIntf::GetDocumentList(const std::string& authToken, bool subscribe, FxDocumentType docType,
                                             const std::string& query, const std::string& remoteAddr)
{
    return forward(!subscribe, authToken.c_str(), remoteAddr, &FxCallowayIntf::get_document_list, subscribe, docType,
                   query.c_str());
}

ClientIntf::Call ClientIntf::SetDocument(const std::string& authToken, const DocumentLocator& doc,
                                         const std::string& params, const std::string& query,
                                         const std::string& remoteAddr)
{
    const FxDocumentLocator d = toC(doc);
    return forward(true, authToken.c_str(), remoteAddr, &FxCallowayIntf::set_document, &d, params.c_str(),
                   query.c_str());
}

// Passes the type without a locator, so there is no id from the caller for the new document.
ClientIntf::Call ClientIntf::CreateDocument(const std::string& authToken, FxDocumentType docType,
                                            const std::string& params, const std::string& query,
                                            const std::string& remoteAddr)
{
    return forward(true, authToken.c_str(), remoteAddr, &FxCallowayIntf::create_document, docType, params.c_str(),
                   query.c_str());
}

ClientIntf::Call ClientIntf::DeleteDocument(const std::string& authToken, const DocumentLocator& doc,
                                            const std::string& query, const std::string& remoteAddr)
{
    const FxDocumentLocator d = toC(doc);
    return forward(true, authToken.c_str(), remoteAddr, &FxCallowayIntf::delete_document, &d, query.c_str());
}

ClientIntf::Call ClientIntf::GetElement(const std::string& authToken, bool subscribe, const ElementLocator& element,
                                        const std::string& query, const std::string& remoteAddr)
{
    const FxElementLocator e = toC(element);
    return forward(!subscribe, authToken.c_str(), remoteAddr, &FxCallowayIntf::get_element, subscribe, &e,
                   query.c_str());
}

// The locator names the document that holds the elements, and elementType goes along as a value of
// its own.
ClientIntf::Call ClientIntf::GetElementList(const std::string& authToken, bool subscribe, const DocumentLocator& doc,
                                            FxElementType elementType, const std::string& query,
                                            const std::string& remoteAddr)
{
    const FxDocumentLocator d = toC(doc);
    return forward(!subscribe, authToken.c_str(), remoteAddr, &FxCallowayIntf::get_element_list, subscribe, &d,
                   elementType, query.c_str());
}

ClientIntf::Call ClientIntf::GetAsset(const std::string& authToken, const ElementLocator& element,
                                      const std::string& query, const std::string& remoteAddr)
{
    const FxElementLocator e = toC(element);
    return forward(true, authToken.c_str(), remoteAddr, &FxCallowayIntf::get_asset, &e, query.c_str());
}

ClientIntf::Call ClientIntf::SetElement(const std::string& authToken, const ElementLocator& element,
                                        const std::string& params, const std::string& query,
                                        const std::string& remoteAddr)
{
    const FxElementLocator e = toC(element);
    return forward(true, authToken.c_str(), remoteAddr, &FxCallowayIntf::set_element, &e, params.c_str(),
                   query.c_str());
}

// The new element is described by its document and type, where SetElement passes a full element
// locator.
ClientIntf::Call ClientIntf::CreateElement(const std::string& authToken, const DocumentLocator& doc,
                                           FxElementType elementType, const std::string& params,
                                           const std::string& query, const std::string& remoteAddr)
{
    const FxDocumentLocator d = toC(doc);
    return forward(true, authToken.c_str(), remoteAddr, &FxCallowayIntf::create_element, &d, elementType,
                   params.c_str(), query.c_str());
}

ClientIntf::Call ClientIntf::DeleteElement(const std::string& authToken, const ElementLocator& element,
                                           const std::string& query, const std::string& remoteAddr)
{
    const FxElementLocator e = toC(element);
    return forward(true, authToken.c_str(), remoteAddr, &FxCallowayIntf::delete_element, &e, query.c_str());
}

// The token in the FxRequest is null rather than empty, as a login has none yet.
ClientIntf::Call ClientIntf::Login(const std::string& params, const std::string& remoteAddr)
{
    return forward(true, nullptr, remoteAddr, &FxCallowayIntf::login, params.c_str());
}

ClientIntf::Call ClientIntf::SamlLogin(const std::string& params, const std::string& remoteAddr)
{
    return forward(true, nullptr, remoteAddr, &FxCallowayIntf::saml_login, params.c_str());
}

ClientIntf::Call ClientIntf::Logout(const std::string& authToken, const std::string& params,
                                    const std::string& remoteAddr)
{
    return forward(true, authToken.c_str(), remoteAddr, &FxCallowayIntf::logout, params.c_str());
}

// The hash travels as the hex text the caller gave; it is neither decoded nor checked here.
ClientIntf::Call ClientIntf::GetMipmapInfo(const std::string& authToken, const std::string& publicHashHex,
                                           uint32_t page, const std::string& canvasId, const std::string& remoteAddr)
{
    return forward(true, authToken.c_str(), remoteAddr, &FxCallowayIntf::get_mipmap_info, publicHashHex.c_str(), page,
                   canvasId.c_str());
}

ClientIntf::Call ClientIntf::GetMipmapLevel(const std::string& authToken, const std::string& publicHashHex,
                                            uint32_t page, uint32_t level, const std::string& canvasId,
                                            const std::string& remoteAddr)
{
    return forward(true, authToken.c_str(), remoteAddr, &FxCallowayIntf::get_mipmap_level, publicHashHex.c_str(),
                   page, level, canvasId.c_str());
}

ClientIntf::Call ClientIntf::GetAssetByHash(const std::string& authToken, const std::string& publicHashHex,
                                            const std::string& canvasId, const std::string& remoteAddr)
{
    return forward(true, authToken.c_str(), remoteAddr, &FxCallowayIntf::get_asset_by_hash, publicHashHex.c_str(),
                   canvasId.c_str());
}

// The entry has no further arguments, so the back end gets just the FxRequest with id, address and
// token.
ClientIntf::Call ClientIntf::CheckToken(const std::string& authToken, const std::string& remoteAddr)
{
    return forward(true, authToken.c_str(), remoteAddr, &FxCallowayIntf::check_token);
}

bool ClientIntf::checksTokens() const
{
    // One read serves both tests; with two, a Stop in between could leave a null pointer to look
    // into. After the stop the result is false.
    const FxCallowayIntf* t = table();
    return t != nullptr && t->check_token != nullptr;
}

void ClientIntf::Unsubscribe(int32_t requestId)
{
    const FxCallowayIntf* t = table();
    if (t == nullptr)
        return;
    // Called without the mutex, because the back end may answer from inside the callback and
    // deliver takes the same mutex. The entry is still filed at this point, so such an answer
    // finds its queue.
    if (t->unsubscribe)
        t->unsubscribe(t->calloway, requestId);
    std::shared_ptr<AnswerQueue> answers;
    {
        Locking::ScopedLock lock(m_mutex);
        auto it = m_requestsMap.find(requestId);
        if (it != m_requestsMap.end()) {
            answers = std::move(it->second.answers);
            m_requestsMap.erase(it);
        }
    }
    // Closed outside the lock, as close runs the waker. Answers already queued can still be
    // popped.
    if (answers)
        answers->close();
    else if (!stopped())
        LogWarning("Attempt to unsubscribe from the unregistered request %v", {requestId});
}

void ClientIntf::deliver(int32_t requestId, Answer answer, const char* unknownMessage)
{
    std::shared_ptr<AnswerQueue> answers;
    bool singleShot = false;
    {
        Locking::ScopedLock lock(m_mutex);
        if (table() == nullptr)
            return; // answers after the stop are dropped silently
        auto it = m_requestsMap.find(requestId);
        if (it == m_requestsMap.end()) {
            answers = nullptr;
        } else {
            answers = it->second.answers;
            singleShot = it->second.singleShot;
            // Erased before the push, so a single-shot request takes one answer: if two arrive for
            // id 7, the first removes the entry and the second is logged as unregistered. The
            // local pointer keeps the queue alive.
            if (singleShot)
                m_requestsMap.erase(it);
        }
    }
    if (!answers) {
        LogError(unknownMessage, {requestId});
        return;
    }
    // An answer that does not fit closes the queue; the request's task then ends the reply and
    // unsubscribes from its own thread, so the back end's thread never calls back into itself here.
    answers->push(std::move(answer));
    // The answer stays readable, and finished turns true once it has been popped. If the push
    // overflowed, the queue is already closed and this does nothing.
    if (singleShot)
        answers->close();
}

void ClientIntf::ReceiveData(int32_t requestId, std::string data)
{
    deliver(requestId, Answer{Answer::Kind::Data, std::move(data), {}, {}}, "Received a data for the unregistered request %v");
}

// The data string stays empty, and text() reads the lent bytes instead; the shared pointer keeps
// them held while the answer exists.
void ClientIntf::ReceiveLentData(int32_t requestId, std::shared_ptr<const LentText> data)
{
    deliver(requestId, Answer{Answer::Kind::Data, {}, {}, std::move(data)},
            "Received a data for the unregistered request %v");
}

// RetryAfter keeps its default of 0, which marks a status with its own code rather than a refusal
// for now.
void ClientIntf::ReceiveStatus(int32_t requestId, int32_t code, std::string message)
{
    deliver(requestId, Answer{Answer::Kind::Status, {}, Status{code, std::move(message)}, {}},
            "Received a status for the unregistered request %v");
}

// The wait is raised to at least 1, since 0 would make this an ordinary status: 0 and -5 both
// become 1, while 30 stays 30.
void ClientIntf::ReceiveRetryLater(int32_t requestId, int32_t retryAfterSeconds, std::string message)
{
    deliver(requestId,
            Answer{Answer::Kind::Status, {}, Status{int32_t(GCI_INTERNAL_SERVER_ERROR), std::move(message),
                                                    std::max<int32_t>(1, retryAfterSeconds)}, {}},
            "Received a status for the unregistered request %v");
}

void ClientIntf::Stop()
{
    std::unordered_map<int32_t, Pending> pending;
    {
        Locking::ScopedLock lock(m_mutex);
        // Cleared under the same lock in which file checks the table, and together with the swap.
        // A request is thus either in pending and gets its shutdown answer, or is refused with id
        // -1; none can slip into the emptied map.
        m_intf.store(nullptr, std::memory_order_release);
        pending.swap(m_requestsMap);
    }
    // Runs outside the lock because closeWith calls the wakers. The shutdown answer comes after
    // those already queued, and a queue closed earlier is left as it is. A second Stop finds the
    // map empty and does nothing here.
    for (auto& [id, p] : pending)
        p.answers->closeWith(Answer{Answer::Kind::Shutdown, {}, {}, {}});
}

} // namespace Gantry
