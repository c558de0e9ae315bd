// The asset operations of the REST back end: the file behind an asset widget, and the mipmaps and file
// of an asset named by its public hash through a canvas that holds it. Answers name local files, which
// the front end serves itself.
#include "Calloway/gateway/Calloway.h"

#include "Calloway/gateway/QueryLogText.h"
#include "Calloway/rest/RestapiError.h"
#include "Calloway/rest/TypeRegistry.h"
#include "Calloway/registry/ConnectionOwner.h"
#include "Calloway/registry/DocumentModel.h"

#include "accounts/AuthRecords.h"
#include "assets/AssetItem.h"
#include "assets/ServerMipmapHandler.h"
#include "client/AssetNode.h"
#include "client/DocumentConnection.h"
#include "ferrow/Trace.h"
#include "server/KorrinServer.h"

#include <QJsonObject>

namespace Calloway {

// Resolves the widget's document to a model and leaves the answer to that model. The query is used
// for the trace line alone. The lambdas copy the request and locator because validateToken returns
// before the operation has run.
void Calloway::getAsset(Request request, ElementLocator element, QString query)
{
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug,
                            "Calloway::getAsset # requestId: %d document: %d, %s element: %d, %s query: %s",
                            request.requestId, int(element.document.docType),
                            element.document.docId.toUtf8().constData(), int(element.elementType),
                            element.elementId.toUtf8().constData(), queryLogText(query).constData());
    validateToken(request, element.document,
                  [this, request, element](const std::shared_ptr<ConnectionOwner>& owner,
                                           const Korrin::UserAndToken& identity) {
                      return m_registry.subscribeDocument(owner, identity.user, element.document.docId, element.document.docType)
                          .thenValue([this, request, element](const std::shared_ptr<DocumentModel>& model) {
                              // A missing model makes requireModel throw; the exception travels
                              // down the returned future to validateToken, which answers the
                              // request with the status.
                              getAssetImpl(requireModel(model, element.document), request, element);
                          });
                  });
}

void Calloway::getAssetImpl(const std::shared_ptr<DocumentModel>& model, Request request, ElementLocator element)
{
    // The front end's numeric element type is translated to the back end's own type before the
    // model sees it. Nothing is returned, as the model replies under the id in the request.
    model->getAsset(request, elementType(element.elementType), element.elementId);
}

// Subscribes to the canvas as this user, then looks the hash up among the assets its connection
// holds. An asset is thus found through a canvas that contains it, not by its hash alone. The
// three by-hash operations share this step, and its exceptions become their error replies.
Futures::Future<std::shared_ptr<Korrin::AssetItem>> Calloway::findCanvasAsset(
    const std::shared_ptr<ConnectionOwner>& owner, const Korrin::User& user, const QString& canvasId,
    const QByteArray& publicHashHex)
{
    // via() moves the continuation to the main thread, where models and their connections may be
    // touched.
    return m_registry.subscribeDocument(owner, user, canvasId, GCI_CANVAS)
        .via(mainThreadExecutor())
        .thenValue([this, alive = m_lifetime.weak(), canvasId,
                    publicHashHex](const std::shared_ptr<DocumentModel>& model) {
            // Must come first: the lambda holds a plain this pointer, and the weak reference is
            // what tells whether the object behind it still exists.
            requireAlive(alive);
            const auto canvas = requireCanvasModel(model, canvasId);
            const auto& f = m_registry.factories();
            // The factories are filled by the model libraries, so this slot can be empty; the
            // request is then answered as not implemented instead of calling an empty slot.
            if (!f.canvasDocumentConnection)
                throw RestapiError(QStringLiteral("Not implemented"), GCI_NOT_IMPLEMENTED);
            const auto connection = f.canvasDocumentConnection(*canvas);
            // The hash arrives as hexadecimal text while the lookup takes raw bytes: "0aff"
            // becomes the two bytes 0x0a and 0xff. QByteArray::fromHex skips invalid characters
            // rather than reporting them, so a malformed hash is looked up as whatever bytes
            // remain.
            const Korrin::AssetNode* node =
                connection ? connection->assetNode(QByteArray::fromHex(publicHashHex)) : nullptr;
            auto item = node ? node->localItem() : nullptr;
            // No connection, no such asset in the canvas, no local item and an item not yet
            // verified all end in the same answer, so a client asking for an unfinished asset sees
            // "Asset not found" and can succeed later with the same request.
            if (!item || !item->verified.load())
                throw RestapiError(QStringLiteral("Asset not found"), GCI_NOT_FOUND);
            return item;
        });
}

// Answers with the size, highest mipmap level and page count of one page of an asset. The chain is
// token check, canvas lookup, mipmap handler, reply; a failure at any step skips the rest and
// reaches validateToken's error path.
void Calloway::getMipmapInfo(Request request, QByteArray publicHashHex, unsigned page, QString canvasId)
{
    // The locator names the canvas, so the caller is identified and checked against the canvas
    // rather than the asset.
    validateToken(request, DocumentLocator{canvasId, GCI_CANVAS},
                  [this, request, publicHashHex, page, canvasId](const std::shared_ptr<ConnectionOwner>& owner,
                                                                 const Korrin::UserAndToken& identity) {
                      return findCanvasAsset(owner, identity.user, canvasId, publicHashHex)
                          .thenValue([this, alive = m_lifetime.weak(), publicHashHex,
                                                     page](const std::shared_ptr<Korrin::AssetItem>& item) {
                              requireAlive(alive);
                              // The handler gets both the file to read and the decoded hash of its
                              // content.
                              return m_server.mipmapHandler()->mipmapInfo(item->filePath,
                                                                          QByteArray::fromHex(publicHashHex), page);
                          })
                          .via(mainThreadExecutor())
                          .thenValue([this, alive = m_lifetime.weak(),
                                          request](const Korrin::ServerMipmapHandler::MipmapInfo& info) {
                              // Checked a second time because the back end may have been destroyed
                              // while the mipmap handler was working; the check in the step before
                              // says nothing about now.
                              requireAlive(alive);
                              // For an 800 by 600 page with maxLevel 3 in a two-page asset, the
                              // reply holds resolution with width 800 and height 600, max_level 3
                              // and pages 2.
                              sendJson(request.requestId,
                                       QJsonObject{{"resolution", QJsonObject{{"width", info.resolution.width()},
                                                                              {"height", info.resolution.height()}}},
                                                   {"max_level", qint64(info.maxLevel)},
                                                   {"pages", qint64(info.pages)}});
                          });
                  });
}

// Follows the same chain as getMipmapInfo, with the level as a further argument, but the handler
// yields the path of a file instead of a description.
void Calloway::getMipmapLevel(Request request, QByteArray publicHashHex, unsigned page, unsigned level,
                              QString canvasId)
{
    validateToken(request, DocumentLocator{canvasId, GCI_CANVAS},
                  [this, request, publicHashHex, page, level,
                   canvasId](const std::shared_ptr<ConnectionOwner>& owner, const Korrin::UserAndToken& identity) {
                      return findCanvasAsset(owner, identity.user, canvasId, publicHashHex)
                          .thenValue([this, alive = m_lifetime.weak(), publicHashHex, page,
                                          level](const std::shared_ptr<Korrin::AssetItem>& item) {
                              requireAlive(alive);
                              return m_server.mipmapHandler()->mipmapLevel(
                                  item->filePath, QByteArray::fromHex(publicHashHex), page, level);
                          })
                          .via(mainThreadExecutor())
                          .thenValue([this, alive = m_lifetime.weak(), request](const QString& path) {
                              // via() has brought the chain back to the main thread, whichever
                              // thread finished the mipmap, so the reply is sent from there once
                              // the back end is known to exist.
                              requireAlive(alive);
                              // The msg field carries the path of the local file, not image data.
                              // It is marked immutable because the request names the content by
                              // its hash, so the same hash, page and level keep meaning the same
                              // image.
                              sendJson(request.requestId, QJsonObject{{"msg", path}, {"immutable", true}});
                          });
                  });
}

// Serves the original file, so no mipmap work is involved and the item's own path is the answer.
void Calloway::getAssetByHash(Request request, QByteArray publicHashHex, QString canvasId)
{
    validateToken(request, DocumentLocator{canvasId, GCI_CANVAS},
                  [this, request, publicHashHex, canvasId](const std::shared_ptr<ConnectionOwner>& owner,
                                                           const Korrin::UserAndToken& identity) {
                      // No via() is needed before the reply: findCanvasAsset has already moved the
                      // chain to the main-thread executor and no step in between hands work
                      // elsewhere.
                      return findCanvasAsset(owner, identity.user, canvasId, publicHashHex)
                          .thenValue([this, alive = m_lifetime.weak(), request](const std::shared_ptr<Korrin::AssetItem>& item) {
                              requireAlive(alive);
                              sendJson(request.requestId, QJsonObject{{"msg", item->filePath}, {"immutable", true}});
                          });
                  });
}

} // namespace Calloway
