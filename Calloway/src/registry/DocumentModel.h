#pragma once

#include "Calloway/registry/GarbageCollectable.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <set>
#include <typeindex>

struct Request;

namespace Korrin {
struct User;
}

namespace Calloway {

// The model that answers the element requests of one document: one canvas, one client's state, the
// folder tree, the server settings, one group's members, one user's API tokens or the audit log.
// Every request operation returns at once and answers later through the back end's replies, exactly
// once for a plain request and again on every change for a subscribed one. Main thread only.
class DocumentModel : public GarbageCollectable {
public:
    // Only ever handed a newer record of the same user: the user id is part of the registry key.
    virtual void setActingUser(const Korrin::User& user) = 0;
    virtual const Korrin::User& actingUser() const = 0;
    virtual QString docId() const = 0;
    virtual QByteArray docType() const = 0;
    virtual bool hasUploadingAssets() const = 0;
    // True once the served document is archived or gone.
    virtual bool hasBeenArchived() const = 0;
    virtual bool hasSubscribers() const = 0;
    // The caller's right to change the document as the server now gives it; a model that refuses the changes of
    // a caller who may only view follows it. Nothing by default.
    virtual void setEditable(bool) {}
    virtual bool hasSubscriber(int requestId) const = 0;
    virtual std::set<int> subscribers() const = 0;

    virtual void getElementList(const Request& request, std::type_index elementType, const QVariantMap& parameters) = 0;
    virtual void subscribeElementList(const Request& request, std::type_index elementType,
                                      const QVariantMap& parameters) = 0;
    // Forgets the subscriber and sends nothing.
    virtual void unsubscribe(int requestId) = 0;
    virtual void getElement(const Request& request, std::type_index elementType, const QString& elementId,
                            const QVariantMap& parameters) = 0;
    virtual void subscribeElement(const Request& request, std::type_index elementType, const QString& elementId,
                                  const QVariantMap& parameters) = 0;
    virtual void getAsset(const Request& request, std::type_index elementType, const QString& elementId) = 0;
    virtual void createElement(const Request& request, std::type_index elementType, const QVariantMap& parameters) = 0;
    virtual void setElement(const Request& request, std::type_index elementType, const QString& elementId,
                            const QVariantMap& parameters) = 0;
    virtual void deleteElement(const Request& request, std::type_index elementType, const QString& elementId,
                               const QVariantMap& parameters) = 0;
};

} // namespace Calloway
