// The document operations and the model collection until the registries are built: every request is
// authenticated and then answered "Not implemented"; the collection has nothing to collect.
#include "Calloway/gateway/Calloway.h"

#include "futures/Executor.h"

namespace Calloway {

namespace {

// The locator tells validateToken which document the request is about, and the status is sent from
// the callback, not from here. The callback keeps the request id by value, since the Request
// belongs to the calling operation and is gone once that returns. It ignores the owner and user it
// is handed and returns a completed future, as there is nothing to wait for.
void notImplemented(Calloway& calloway, const Request& request, const DocumentLocator& locator)
{
    const int requestId = request.requestId;
    calloway.validateToken(request, locator,
                           [&calloway, requestId](std::shared_ptr<ConnectionOwner>, const Korrin::UserAndToken&) {
                               calloway.sendErrorStatus(requestId, GCI_NOT_IMPLEMENTED, QStringLiteral("Not implemented"));
                               return Futures::makeFuture();
                           });
}

// For requests that name a kind of document but no single one, such as a list or a creation; docId
// keeps its default.
DocumentLocator ofType(FxDocumentType type)
{
    DocumentLocator locator;
    locator.docType = type;
    return locator;
}

// Lets requests that carry a bare canvas id go through the same token check as those with a
// locator.
DocumentLocator canvas(const QString& canvasId)
{
    DocumentLocator locator;
    locator.docId = canvasId;
    locator.docType = GCI_CANVAS;
    return locator;
}

} // namespace

// Sends no answer, unlike the request operations below. The task tests the weak pointer before it
// touches a member, so a task that runs after the lifetime object is gone does nothing.
void Calloway::unsubscribe(int requestId)
{
    // The repeat filter belongs to the main thread.
    mainThreadExecutor()->add([this, alive = std::weak_ptr<void>(m_lifetime.weak()), requestId] {
        if (!alive.expired())
            lastSentHashes.erase(requestId);
    });
}

void Calloway::getDocument(Request request, bool, DocumentLocator locator, QString)
{
    notImplemented(*this, request, locator);
}

void Calloway::getDocumentList(Request request, bool, FxDocumentType type, QString)
{
    notImplemented(*this, request, ofType(type));
}

void Calloway::setDocument(Request request, DocumentLocator locator, QString, QString)
{
    notImplemented(*this, request, locator);
}

void Calloway::createDocument(Request request, FxDocumentType type, QString, QString)
{
    notImplemented(*this, request, ofType(type));
}

void Calloway::deleteDocument(Request request, DocumentLocator locator, QString)
{
    notImplemented(*this, request, locator);
}

// An element request is checked against the document that holds the element; the rest of the
// locator plays no part.
void Calloway::getElement(Request request, bool, ElementLocator locator, QString)
{
    notImplemented(*this, request, locator.document);
}

void Calloway::getElementList(Request request, bool, DocumentLocator locator, FxElementType, QString)
{
    notImplemented(*this, request, locator);
}

void Calloway::getAsset(Request request, ElementLocator locator, QString)
{
    notImplemented(*this, request, locator.document);
}

void Calloway::setElement(Request request, ElementLocator locator, QString, QString)
{
    notImplemented(*this, request, locator.document);
}

void Calloway::createElement(Request request, DocumentLocator locator, FxElementType, QString, QString)
{
    notImplemented(*this, request, locator);
}

void Calloway::deleteElement(Request request, ElementLocator locator, QString)
{
    notImplemented(*this, request, locator.document);
}

void Calloway::getMipmapInfo(Request request, QByteArray, unsigned, QString canvasId)
{
    notImplemented(*this, request, canvas(canvasId));
}

void Calloway::getMipmapLevel(Request request, QByteArray, unsigned, unsigned, QString canvasId)
{
    notImplemented(*this, request, canvas(canvasId));
}

// The hash is left unread, so the answer does not depend on whether such an asset exists.
void Calloway::getAssetByHash(Request request, QByteArray, QString canvasId)
{
    notImplemented(*this, request, canvas(canvasId));
}

// The operations above make no model and record no subscriber, so this and the hooks below have
// nothing to act on.
void Calloway::runGC() {}

void Calloway::unsubscribeUnusedDocuments() {}

void Calloway::unsubscribeArchivedDocuments() {}

void Calloway::renewActiveSubscribersTokens() {}

void Calloway::onTokenRevoked(const Korrin::TokenHash&) {}

void Calloway::onUserChanged(const Korrin::User&, bool) {}

void Calloway::onUserDeleted(int) {}

} // namespace Calloway
