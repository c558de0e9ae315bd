#pragma once

#include "Calloway/registry/GarbageCollectable.h"

#include <QString>
#include <QVariantMap>

#include <set>

struct Request;

namespace Korrin {
struct User;
}

namespace Calloway {

// The model that answers the document requests of one kind of list: canvases, connected clients, users
// or groups. It has no document id, type or archived state of its own. Request operations return at
// once and answer later through the back end's replies. Main thread only.
class DocumentListModel : public GarbageCollectable {
public:
    virtual void setActingUser(const Korrin::User& user) = 0;
    virtual const Korrin::User& actingUser() const = 0;
    virtual bool hasSubscribers() const = 0;
    virtual bool hasSubscriber(int requestId) const = 0;
    virtual bool hasUploadingAssets() const = 0;
    virtual std::set<int> subscribers() const = 0;

    virtual void getDocumentList(const Request& request, const QVariantMap& parameters) = 0;
    virtual void subscribeDocumentList(const Request& request, const QVariantMap& parameters) = 0;
    // Forgets the subscriber and sends nothing.
    virtual void unsubscribe(int requestId) = 0;
    virtual void getDocument(const Request& request, const QString& documentId, const QVariantMap& parameters) = 0;
    virtual void subscribeDocument(const Request& request, const QString& documentId,
                                   const QVariantMap& parameters) = 0;
    virtual void createDocument(const Request& request, const QVariantMap& parameters) = 0;
    virtual void setDocument(const Request& request, const QString& documentId, const QVariantMap& parameters) = 0;
    virtual void deleteDocument(const Request& request, const QString& documentId, const QVariantMap& parameters) = 0;
};

} // namespace Calloway
