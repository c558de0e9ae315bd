#pragma once

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/Request.h"
#include "Calloway/rest/RestapiError.h"
#include "Calloway/registry/GarbageCollectable.h"

#include "accounts/ActingUser.h"
#include "accounts/User.h"
#include "core/KorrinErrors.h"
#include "futures/ExceptionWrapper.h"
#include "futures/Future.h"
#include "interop/gantry.h"
#include "ostrel/Reference.h"

#include <QJsonValue>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

namespace Calloway {

// One use of a model held by an operation in flight: the model is kept and counted as in use
// (GarbageCollectable) until the last copy of the holder is gone.
inline std::shared_ptr<void> holdModelUse(std::shared_ptr<GarbageCollectable> model)
{
    model->gcAddRef();
    return std::shared_ptr<void>(nullptr, [model = std::move(model)](void*) { model->gcRelease(); });
}

// The user on whose behalf a change runs: the model's user at the request's address, with no canvas
// reached through a share link.
inline Korrin::ActingUser actingUserOf(const Korrin::User& user, const Request& request)
{
    Korrin::ActingUser acting;
    acting.user = user;
    acting.ipAddress = request.remoteAddr;
    return acting;
}

// The statuses an account operation gives the core's failures, tried in this order: a permission
// refusal (blocked users included), a failure that names its own status (when taken), a refused
// password, a missing record, any other runtime error, anything else.
struct AccountFailureCodes {
    std::optional<FxErrorCodeEnum> permission;
    std::optional<FxErrorCodeEnum> notFound;
    std::optional<FxErrorCodeEnum> runtime;
    FxErrorCodeEnum other = GCI_INTERNAL_SERVER_ERROR;
    bool ownStatus = false;
    std::optional<FxErrorCodeEnum> passwordRules;

    AccountFailureCodes& permissionAs(FxErrorCodeEnum code) { return permission = code, *this; }
    AccountFailureCodes& notFoundAs(FxErrorCodeEnum code) { return notFound = code, *this; }
    AccountFailureCodes& runtimeAs(FxErrorCodeEnum code) { return runtime = code, *this; }
    AccountFailureCodes& otherAs(FxErrorCodeEnum code) { return other = code, *this; }
    AccountFailureCodes& withOwnStatus() { return ownStatus = true, *this; }
    AccountFailureCodes& passwordRulesAs(FxErrorCodeEnum code) { return passwordRules = code, *this; }
};

// Answers the failure with the status of its class and its own text.
inline void answerAccountFailure(ModelHost& client, int requestId, const Futures::exception_wrapper& failure,
                                 const AccountFailureCodes& codes)
{
    const std::exception* e = failure.get_exception();
    FxErrorCodeEnum code = codes.other;
    const auto* restapi = dynamic_cast<const RestapiError*>(e);
    if (codes.permission && dynamic_cast<const Korrin::PermissionDeniedError*>(e))
        code = *codes.permission;
    else if (codes.ownStatus && restapi)
        code = restapi->code();
    else if (codes.passwordRules && dynamic_cast<const Korrin::PasswordComplexityError*>(e))
        code = *codes.passwordRules;
    else if (codes.notFound && dynamic_cast<const Korrin::NotFoundError*>(e))
        code = *codes.notFound;
    else if (codes.runtime && dynamic_cast<const std::runtime_error*>(e))
        code = *codes.runtime;
    client.sendErrorStatus(requestId, code, QString::fromStdString(failure.what()));
}

// The subscribers of one account model (users, groups, one group's members, one user's API tokens) and the
// owner token of its event listeners. A subscriber is a request id that follows either the whole
// list or one item (by key). A subscription is opened before the current state is read, so that the
// core's events already reach it while the read runs: until its first text is sent it is pending,
// and whatever is meant for it meanwhile is kept and sent right after that first text. Main thread
// only; the model that owns it declares it last, so that its listeners are dead before anything else
// of the model goes.
template <class Key>
class AccountLiveModel {
public:
    explicit AccountLiveModel(ModelHost& client) : m_client(client) {}
    AccountLiveModel(const AccountLiveModel&) = delete;
    AccountLiveModel& operator=(const AccountLiveModel&) = delete;

    ModelHost& client() const { return m_client; }
    // The owner of every listener the model registers; it expires with the model.
    std::weak_ptr<void> listenerOwner() const { return m_listenerToken.weak(); }

    bool isEmpty() const { return m_subscribers.empty(); }
    bool has(int requestId) const { return m_subscribers.count(requestId) != 0; }
    bool isPending(int requestId) const
    {
        const auto it = m_subscribers.find(requestId);
        return it != m_subscribers.end() && it->second.pending;
    }
    bool hasListSubscriber() const
    {
        for (const auto& [id, sub] : m_subscribers)
            if (!sub.key)
                return true;
        return false;
    }
    std::set<int> subscribers() const
    {
        std::set<int> ids;
        for (const auto& entry : m_subscribers)
            ids.insert(entry.first);
        return ids;
    }

    // The model's own steps, run when a stream opens and after one has closed: they register its core
    // listeners with the first subscriber and remove them after the last.
    void setListenerSteps(std::function<void()> opening, std::function<void()> closed)
    {
        m_opening = std::move(opening);
        m_closed = std::move(closed);
    }

    // A pending subscriber of the list, or of the item with that key.
    void addList(int requestId) { add(requestId, std::nullopt); }
    void addItem(int requestId, Key key) { add(requestId, std::move(key)); }

    // A read of the current state, continued on the main thread: answer(value) sends the reply and
    // returns true, or answers the request itself and returns false; a failure is answered with the
    // status of its class.
    template <class T, class Answer>
    void read(std::shared_ptr<GarbageCollectable> model, int requestId, Futures::Future<T> state,
              const AccountFailureCodes& codes, Answer answer)
    {
        run(std::move(model), requestId, false, std::move(state), codes, std::move(answer));
    }
    // The same read for a stream of the list or of one item. The stream is opened before
    // startRead() starts the read of the state, so that no change made meanwhile is lost; a request
    // already subscribed is only answered again. The answer that returns false and a failure end the
    // stream they were to start.
    template <class StartRead, class Answer>
    void subscribeList(std::shared_ptr<GarbageCollectable> model, int requestId, StartRead startRead,
                       const AccountFailureCodes& codes, Answer answer)
    {
        const bool opened = open(requestId, std::nullopt);
        run(std::move(model), requestId, opened, startRead(), codes, std::move(answer));
    }
    template <class StartRead, class Answer>
    void subscribeItem(std::shared_ptr<GarbageCollectable> model, int requestId, Key key, StartRead startRead,
                       const AccountFailureCodes& codes, Answer answer)
    {
        const bool opened = open(requestId, std::move(key));
        run(std::move(model), requestId, opened, startRead(), codes, std::move(answer));
    }
    // The front end's unsubscription: the stream goes, and the listeners with the last one.
    void unsubscribe(int requestId)
    {
        remove(requestId);
        if (m_closed)
            m_closed();
    }

    // The first text has gone out: what came meanwhile follows it, and the subscriber is live.
    void activate(int requestId)
    {
        const auto it = m_subscribers.find(requestId);
        if (it == m_subscribers.end() || !it->second.pending)
            return;
        it->second.pending = false;
        std::vector<Message> held = std::move(it->second.held);
        for (const Message& message : held)
            deliver(requestId, message);
    }
    // True when the id was a subscriber.
    bool remove(int requestId) { return m_subscribers.erase(requestId) != 0; }
    // Forgets every subscriber; their ids.
    std::set<int> takeAll()
    {
        std::set<int> ids = subscribers();
        m_subscribers.clear();
        return ids;
    }

    // The value to every list subscriber, in ascending request id order.
    void sendToList(const QJsonValue& value)
    {
        for (auto& [id, sub] : m_subscribers)
            if (!sub.key)
                send(id, sub, Message{value});
    }
    // A status to every list subscriber, in ascending request id order.
    void sendStatusToList(FxErrorCodeEnum code, const QString& message)
    {
        for (auto& [id, sub] : m_subscribers)
            if (!sub.key)
                send(id, sub, Message{Status{code, message}});
    }
    // The value to every subscriber of that item, in the order they subscribed.
    void sendToItem(const Key& key, const QJsonValue& value)
    {
        for (const int id : itemSubscribers(key))
            send(id, m_subscribers.at(id), Message{value});
    }
    // The record and then the status that ends the stream, to every subscriber of that item. The
    // entries stay until the front end's unsubscription arrives.
    void endItem(const Key& key, const QJsonValue& record, FxErrorCodeEnum code, const QString& message)
    {
        for (const int id : itemSubscribers(key)) {
            Subscriber& sub = m_subscribers.at(id);
            send(id, sub, Message{record});
            send(id, sub, Message{Status{code, message}});
        }
    }

private:
    struct Status {
        FxErrorCodeEnum code;
        QString message;
    };
    using Message = std::variant<QJsonValue, Status>;
    struct Subscriber {
        std::optional<Key> key; // none: the whole list
        uint64_t order = 0;
        bool pending = true;
        std::vector<Message> held;
    };

    // True when the stream is new, then pending.
    bool open(int requestId, std::optional<Key> key)
    {
        if (has(requestId))
            return false;
        if (m_opening)
            m_opening();
        add(requestId, std::move(key));
        return true;
    }
    template <class T, class Answer>
    void run(std::shared_ptr<GarbageCollectable> model, int requestId, bool opened, Futures::Future<T> state,
             const AccountFailureCodes& codes, Answer answer)
    {
        // The model, and with it this member, lives until the continuation has run.
        std::move(state)
            .via(m_client.mainThreadExecutor())
            .thenTry([this, requestId, opened, codes, answer = std::move(answer),
                      use = holdModelUse(std::move(model))](Futures::Try<T> result) mutable {
                if (opened && !isPending(requestId))
                    return; // ended while the read ran
                if (result.hasException()) {
                    if (opened)
                        unsubscribe(requestId);
                    answerAccountFailure(m_client, requestId, result.exception(), codes);
                    return;
                }
                if (!answer(std::move(result).value())) {
                    if (opened)
                        unsubscribe(requestId);
                    return;
                }
                activate(requestId);
            });
    }
    void add(int requestId, std::optional<Key> key)
    {
        if (has(requestId))
            return;
        Subscriber sub;
        sub.key = std::move(key);
        sub.order = m_nextOrder++;
        m_subscribers.emplace(requestId, std::move(sub));
    }
    std::vector<int> itemSubscribers(const Key& key) const
    {
        std::vector<std::pair<uint64_t, int>> found;
        for (const auto& [id, sub] : m_subscribers)
            if (sub.key && *sub.key == key)
                found.emplace_back(sub.order, id);
        std::sort(found.begin(), found.end());
        std::vector<int> ids;
        ids.reserve(found.size());
        for (const auto& entry : found)
            ids.push_back(entry.second);
        return ids;
    }
    void send(int requestId, Subscriber& sub, Message message)
    {
        if (sub.pending)
            sub.held.push_back(std::move(message));
        else
            deliver(requestId, message);
    }
    void deliver(int requestId, const Message& message) const
    {
        if (const auto* value = std::get_if<QJsonValue>(&message))
            m_client.sendJson(requestId, *value);
        else {
            const Status& status = std::get<Status>(message);
            m_client.sendErrorStatus(requestId, status.code, status.message);
        }
    }

    ModelHost& m_client;
    std::map<int, Subscriber> m_subscribers;
    uint64_t m_nextOrder = 0;
    std::function<void()> m_opening;
    std::function<void()> m_closed;
    // Last: destroyed first, so that no listener runs into a half-destroyed model.
    Ostrel::Reference m_listenerToken;
};

} // namespace Calloway
