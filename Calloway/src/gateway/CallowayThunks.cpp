// The static entries of the front end's callback table: each copies the C arguments into the back
// end's own values during the call and hands them to one member operation.
#include "Calloway/gateway/Calloway.h"
#include "Calloway/rest/DocumentTypeNames.h"

namespace Calloway {

namespace {

QString text(const char* s)
{
    return s ? QString::fromUtf8(s) : QString();
}

QByteArray bytes(const char* s)
{
    return s ? QByteArray(s) : QByteArray();
}

Calloway* self(void* ctx)
{
    return static_cast<Calloway*>(ctx);
}

} // namespace

Request Calloway::toRequest(const FxRequest* request)
{
    Request r;
    r.requestId = request->requestId;
    r.remoteAddr = bytes(request->remoteAddr);
    r.authToken = bytes(request->authToken);
    return r;
}

DocumentLocator Calloway::toDocumentLocator(const FxDocumentLocator* locator)
{
    DocumentLocator d;
    d.docId = text(locator->docId);
    d.docType = locator->docType;
    return d;
}

ElementLocator Calloway::toElementLocator(const FxElementLocator* locator)
{
    ElementLocator e;
    e.document = toDocumentLocator(&locator->document);
    e.elementId = text(locator->elementId);
    e.elementType = locator->elementType;
    return e;
}

QByteArray Calloway::fxDocTypeToQuillon(FxDocumentType type)
{
    return ::Calloway::fxDocTypeToQuillon(type);
}

QString Calloway::fxDoctypeDisplayName(FxDocumentType type)
{
    return ::Calloway::fxDoctypeDisplayName(type);
}

void Calloway::unsubscribeThunk(void* ctx, int requestId)
{
    self(ctx)->unsubscribe(requestId);
}

void Calloway::getServerInfoThunk(void* ctx, int requestId)
{
    self(ctx)->getServerInfo(requestId);
}

void Calloway::getDocumentThunk(void* ctx, const FxRequest* request, bool subscribe, const FxDocumentLocator* doc,
                                const char* query)
{
    self(ctx)->getDocument(toRequest(request), subscribe, toDocumentLocator(doc), text(query));
}

void Calloway::getDocumentListThunk(void* ctx, const FxRequest* request, bool subscribe, FxDocumentType docType,
                                    const char* query)
{
    self(ctx)->getDocumentList(toRequest(request), subscribe, docType, text(query));
}

void Calloway::setDocumentThunk(void* ctx, const FxRequest* request, const FxDocumentLocator* doc,
                                const char* params, const char* query)
{
    self(ctx)->setDocument(toRequest(request), toDocumentLocator(doc), text(params), text(query));
}

void Calloway::createDocumentThunk(void* ctx, const FxRequest* request, FxDocumentType docType, const char* params,
                                   const char* query)
{
    self(ctx)->createDocument(toRequest(request), docType, text(params), text(query));
}

void Calloway::deleteDocumentThunk(void* ctx, const FxRequest* request, const FxDocumentLocator* doc,
                                   const char* query)
{
    self(ctx)->deleteDocument(toRequest(request), toDocumentLocator(doc), text(query));
}

void Calloway::getElementThunk(void* ctx, const FxRequest* request, bool subscribe, const FxElementLocator* element,
                               const char* query)
{
    self(ctx)->getElement(toRequest(request), subscribe, toElementLocator(element), text(query));
}

void Calloway::getElementListThunk(void* ctx, const FxRequest* request, bool subscribe,
                                   const FxDocumentLocator* doc, FxElementType elementType, const char* query)
{
    self(ctx)->getElementList(toRequest(request), subscribe, toDocumentLocator(doc), elementType, text(query));
}

void Calloway::getAssetThunk(void* ctx, const FxRequest* request, const FxElementLocator* element,
                             const char* query)
{
    self(ctx)->getAsset(toRequest(request), toElementLocator(element), text(query));
}

void Calloway::setElementThunk(void* ctx, const FxRequest* request, const FxElementLocator* element,
                               const char* params, const char* query)
{
    self(ctx)->setElement(toRequest(request), toElementLocator(element), text(params), text(query));
}

void Calloway::createElementThunk(void* ctx, const FxRequest* request, const FxDocumentLocator* doc,
                                  FxElementType elementType, const char* params, const char* query)
{
    self(ctx)->createElement(toRequest(request), toDocumentLocator(doc), elementType, text(params), text(query));
}

void Calloway::deleteElementThunk(void* ctx, const FxRequest* request, const FxElementLocator* element,
                                  const char* query)
{
    self(ctx)->deleteElement(toRequest(request), toElementLocator(element), text(query));
}

void Calloway::loginThunk(void* ctx, const FxRequest* request, const char* params)
{
    self(ctx)->login(toRequest(request), text(params));
}

void Calloway::samlLoginThunk(void* ctx, const FxRequest* request, const char* params)
{
    self(ctx)->samlLogin(toRequest(request), text(params));
}

void Calloway::logoutThunk(void* ctx, const FxRequest* request, const char* params)
{
    self(ctx)->logout(toRequest(request), text(params));
}

void Calloway::getMipmapInfoThunk(void* ctx, const FxRequest* request, const char* publicHashHex, uint32_t page,
                                  const char* canvasId)
{
    self(ctx)->getMipmapInfo(toRequest(request), bytes(publicHashHex), page, text(canvasId));
}

void Calloway::getMipmapLevelThunk(void* ctx, const FxRequest* request, const char* publicHashHex, uint32_t page,
                                   uint32_t level, const char* canvasId)
{
    self(ctx)->getMipmapLevel(toRequest(request), bytes(publicHashHex), page, level, text(canvasId));
}

void Calloway::checkTokenThunk(void* ctx, const FxRequest* request)
{
    self(ctx)->checkToken(toRequest(request));
}

void Calloway::getAssetByHashThunk(void* ctx, const FxRequest* request, const char* publicHashHex,
                                   const char* canvasId)
{
    self(ctx)->getAssetByHash(toRequest(request), bytes(publicHashHex), text(canvasId));
}

} // namespace Calloway
