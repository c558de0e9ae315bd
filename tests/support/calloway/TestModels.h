/*
 * Declares a document model and a document list model that tests put in place of the real ones. A
 * test sets the public flags and the answer hook, lets the code under test call the model through
 * its base class, and then reads calls and unsubscribed to see what arrived. The state queries
 * answer from the flags and the subscriber set alone. Both classes work the same way but share no
 * code, so a change to one usually needs its twin in the other.
 */
#pragma once

#include "Calloway/registry/DocumentListModel.h"
#include "Calloway/registry/DocumentModel.h"

#include "accounts/User.h"

#include <QStringList>

#include <functional>
#include <set>

namespace CallowayTests {

// What a test model was asked to do: the operation's name, the request id and the parameters.
struct ModelCall {
    // The name of the model method that was called, such as "getElement"; tests compare against
    // this text, so it has to follow a renamed method.
    QString operation;
    int requestId = 0;
    QString id; // the element or document id, where the operation has one
    QVariantMap parameters;
};

// A document model whose state the test sets: its document, subscribers, archived and upload flags.
// Subscribe operations keep the request id; every request operation is recorded and handed to the
// optional answer hook, which stands in for the real model's reply.
class TestDocumentModel : public Calloway::DocumentModel {
public:
    // The document id and type are fixed here and have no setter; only the acting user can be
    // replaced later.
    TestDocumentModel(const Korrin::User& user, const QString& docId, const QByteArray& docType = "test-document");

    void setActingUser(const Korrin::User& user) override { m_user = user; }
    const Korrin::User& actingUser() const override { return m_user; }
    QString docId() const override { return m_docId; }
    QByteArray docType() const override { return m_docType; }
    // Reports the public flag as the test left it; no operation of this class changes it.
    bool hasUploadingAssets() const override { return uploading; }
    bool hasBeenArchived() const override { return archived; }
    bool hasSubscribers() const override { return !m_subscribers.empty(); }
    bool hasSubscriber(int requestId) const override { return m_subscribers.count(requestId) > 0; }
    // Returns a copy, so a caller can loop over the result and call unsubscribe() for each id
    // without disturbing its own loop.
    std::set<int> subscribers() const override { return m_subscribers; }

    void getElementList(const Request& request, std::type_index type, const QVariantMap& parameters) override;
    void subscribeElementList(const Request& request, std::type_index type, const QVariantMap& parameters) override;
    void unsubscribe(int requestId) override;
    void getElement(const Request& request, std::type_index type, const QString& id,
                    const QVariantMap& parameters) override;
    void subscribeElement(const Request& request, std::type_index type, const QString& id,
                          const QVariantMap& parameters) override;
    void getAsset(const Request& request, std::type_index type, const QString& id) override;
    void createElement(const Request& request, std::type_index type, const QVariantMap& parameters) override;
    void setElement(const Request& request, std::type_index type, const QString& id,
                    const QVariantMap& parameters) override;
    void deleteElement(const Request& request, std::type_index type, const QString& id,
                       const QVariantMap& parameters) override;

    // Makes a request id a subscriber without a recorded call and without running the hook, for
    // tests that begin with a subscription in place.
    void addSubscriber(int requestId) { m_subscribers.insert(requestId); }

    bool archived = false;
    bool uploading = false;
    // In the order of arrival, subscriptions included; unsubscribing is not among them.
    std::vector<ModelCall> calls;
    // Ids passed to unsubscribe(), in order and with repeats, whether or not they were subscribed.
    std::vector<int> unsubscribed;
    // Runs inside the operation, on the caller's thread, before the operation returns. While it is
    // empty, calls are recorded and get no reply.
    std::function<void(const ModelCall&)> answer;

private:
    // The common end of the request operations; a new operation should go through it, or neither
    // calls nor the hook will show it.
    void record(const QString& operation, const Request& request, const QString& id, const QVariantMap& parameters);

    Korrin::User m_user;
    QString m_docId;
    QByteArray m_docType;
    // Filled by the subscribe operations and addSubscriber(), emptied only by unsubscribe();
    // answering a request does not remove its id.
    std::set<int> m_subscribers;
};

// The list-model counterpart of TestDocumentModel.
class TestListModel : public Calloway::DocumentListModel {
public:
    // Takes only the acting user, since a list model has no document id or type of its own.
    explicit TestListModel(const Korrin::User& user);

    void setActingUser(const Korrin::User& user) override { m_user = user; }
    const Korrin::User& actingUser() const override { return m_user; }
    bool hasSubscribers() const override { return !m_subscribers.empty(); }
    bool hasSubscriber(int requestId) const override { return m_subscribers.count(requestId) > 0; }
    // Has no archived counterpart here, unlike in the document model.
    bool hasUploadingAssets() const override { return uploading; }
    // A copy here too, which later changes to the set do not reach.
    std::set<int> subscribers() const override { return m_subscribers; }

    void getDocumentList(const Request& request, const QVariantMap& parameters) override;
    void subscribeDocumentList(const Request& request, const QVariantMap& parameters) override;
    void unsubscribe(int requestId) override;
    void getDocument(const Request& request, const QString& id, const QVariantMap& parameters) override;
    void subscribeDocument(const Request& request, const QString& id, const QVariantMap& parameters) override;
    void createDocument(const Request& request, const QVariantMap& parameters) override;
    void setDocument(const Request& request, const QString& id, const QVariantMap& parameters) override;
    void deleteDocument(const Request& request, const QString& id, const QVariantMap& parameters) override;

    // Leaves calls untouched, so a test can still expect an empty list after it.
    void addSubscriber(int requestId) { m_subscribers.insert(requestId); }

    bool uploading = false;
    std::vector<ModelCall> calls;
    std::vector<int> unsubscribed;
    // The call's operation tells the hook which method it is answering, as one hook serves them
    // all.
    std::function<void(const ModelCall&)> answer;

private:
    void record(const QString& operation, const Request& request, const QString& id, const QVariantMap& parameters);

    Korrin::User m_user;
    // Ordered by request id and not by time of subscribing: ids 5, 2 are returned as 2, 5.
    std::set<int> m_subscribers;
};

// A user record with the id and name, for the models' acting user.
Korrin::User testUser(int id, const QString& name = QStringLiteral("Test user"));

} // namespace CallowayTests
