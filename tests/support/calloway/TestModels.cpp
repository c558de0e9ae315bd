#include "support/calloway/TestModels.h"

#include "Calloway/rest/Request.h"

namespace CallowayTests {

TestDocumentModel::TestDocumentModel(const Korrin::User& user, const QString& docId, const QByteArray& docType)
    : m_user(user), m_docId(docId), m_docType(docType)
{
}

void TestDocumentModel::record(const QString& operation, const Request& request, const QString& id,
                               const QVariantMap& parameters)
{
    // The call is stored before the hook runs, so a hook that looks at calls finds the current one
    // at its end. The reference it receives points into that vector and holds only until the
    // vector grows or is cleared.
    calls.push_back({operation, request.requestId, id, parameters});
    if (answer)
        answer(calls.back());
}

void TestDocumentModel::getElementList(const Request& request, std::type_index, const QVariantMap& parameters)
{
    // The element type is dropped here and in the other operations, so a recorded call does not
    // tell which type was asked for.
    record(QStringLiteral("getElementList"), request, {}, parameters);
}

void TestDocumentModel::subscribeElementList(const Request& request, std::type_index, const QVariantMap& parameters)
{
    // Inserted before recording, so that hasSubscriber() is already true for this id inside the
    // answer hook. A repeated id is held once: subscribing twice as request 7 gives one subscriber
    // but two calls.
    m_subscribers.insert(request.requestId);
    record(QStringLiteral("subscribeElementList"), request, {}, parameters);
}

void TestDocumentModel::unsubscribe(int requestId)
{
    // Erasing an unknown id does nothing, yet the id is still listed below: unsubscribe(9) without
    // a subscriber 9 leaves the set alone and adds 9 to unsubscribed.
    m_subscribers.erase(requestId);
    unsubscribed.push_back(requestId);
}

void TestDocumentModel::getElement(const Request& request, std::type_index, const QString& id,
                                   const QVariantMap& parameters)
{
    record(QStringLiteral("getElement"), request, id, parameters);
}

void TestDocumentModel::subscribeElement(const Request& request, std::type_index, const QString& id,
                                         const QVariantMap& parameters)
{
    m_subscribers.insert(request.requestId);
    record(QStringLiteral("subscribeElement"), request, id, parameters);
}

void TestDocumentModel::getAsset(const Request& request, std::type_index, const QString& id)
{
    record(QStringLiteral("getAsset"), request, id, {});
}

void TestDocumentModel::createElement(const Request& request, std::type_index, const QVariantMap& parameters)
{
    // The recorded id is empty, as the caller names none when creating; an id for the new element
    // would have to come from the hook.
    record(QStringLiteral("createElement"), request, {}, parameters);
}

void TestDocumentModel::setElement(const Request& request, std::type_index, const QString& id,
                                   const QVariantMap& parameters)
{
    record(QStringLiteral("setElement"), request, id, parameters);
}

void TestDocumentModel::deleteElement(const Request& request, std::type_index, const QString& id,
                                      const QVariantMap& parameters)
{
    record(QStringLiteral("deleteElement"), request, id, parameters);
}

TestListModel::TestListModel(const Korrin::User& user) : m_user(user) {}

void TestListModel::record(const QString& operation, const Request& request, const QString& id,
                           const QVariantMap& parameters)
{
    // Stored first and answered second, as in TestDocumentModel, so the hook sees its own call in
    // the list.
    calls.push_back({operation, request.requestId, id, parameters});
    if (answer)
        answer(calls.back());
}

void TestListModel::getDocumentList(const Request& request, const QVariantMap& parameters)
{
    record(QStringLiteral("getDocumentList"), request, {}, parameters);
}

void TestListModel::subscribeDocumentList(const Request& request, const QVariantMap& parameters)
{
    // The id must be in the set before the hook runs, in case the hook asks for the current
    // subscribers.
    m_subscribers.insert(request.requestId);
    record(QStringLiteral("subscribeDocumentList"), request, {}, parameters);
}

void TestListModel::unsubscribe(int requestId)
{
    // Keeps a trace even of ids that never subscribed, and does not run the answer hook.
    m_subscribers.erase(requestId);
    unsubscribed.push_back(requestId);
}

void TestListModel::getDocument(const Request& request, const QString& id, const QVariantMap& parameters)
{
    record(QStringLiteral("getDocument"), request, id, parameters);
}

void TestListModel::subscribeDocument(const Request& request, const QString& id, const QVariantMap& parameters)
{
    m_subscribers.insert(request.requestId);
    record(QStringLiteral("subscribeDocument"), request, id, parameters);
}

void TestListModel::createDocument(const Request& request, const QVariantMap& parameters)
{
    record(QStringLiteral("createDocument"), request, {}, parameters);
}

void TestListModel::setDocument(const Request& request, const QString& id, const QVariantMap& parameters)
{
    record(QStringLiteral("setDocument"), request, id, parameters);
}

void TestListModel::deleteDocument(const Request& request, const QString& id, const QVariantMap& parameters)
{
    record(QStringLiteral("deleteDocument"), request, id, parameters);
}

Korrin::User testUser(int id, const QString& name)
{
    // Fields other than the id and the name keep the defaults of Korrin::User.
    Korrin::User user;
    user.id = id;
    user.fullName = name;
    return user;
}

} // namespace CallowayTests
