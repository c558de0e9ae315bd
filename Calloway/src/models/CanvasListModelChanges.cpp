/*
 * Creates and deletes canvases for client requests, and hands out the counted uses that keep the
 * model referenced while such work is pending. Both operations first check the request
 * synchronously and answer a failed check with an error status. They then start asynchronous work
 * whose continuation runs on the client's main thread executor, holds a use() of the model and
 * tests the weak listener reference before it touches a member.
 */
#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/Request.h"
#include "Calloway/rest/JsonParseHelpers.h"
#include "Calloway/models/CanvasListModelPrivate.h"

#include "client/NodeTransaction.h"
#include "folders/ServerIndexRootFolder.h"
#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndex.h"

#include "ostrel/WeakNodePtrT.h"

#include <QStringList>

namespace Calloway {

namespace {

constexpr float kMinimumWidth = 1200;
constexpr float kMinimumHeight = 800;

} // namespace

// The returned shared_ptr holds no object; its deleter is what matters, and shared_ptr runs that
// for a null pointer too. Copies share the single gcAddRef taken here, so gcRelease runs once,
// when the last copy goes. The expired test keeps the deleter from calling into a model that no
// longer exists.
std::shared_ptr<void> CanvasListModel::D::use()
{
    gcAddRef();
    const std::weak_ptr<void> alive = listenerReference.weak();
    return std::shared_ptr<void>(nullptr, [this, alive](void*) {
        if (!alive.expired())
            gcRelease();
    });
}

void CanvasListModel::D::createDocument(const Request& request, const QVariantMap& parameters)
{
    const int requestId = request.requestId;
    const Zephrin::SizeT<float> size = parseSize(parameters, QStringLiteral("size"), {9600, 5400});
    // Both sides are tested before answering, so 1000 by 700 gives "Canvas width must be at least
    // 1200 and height must be at least 800", while exactly 1200 by 800 passes.
    QStringList complaints;
    if (size.width < kMinimumWidth)
        complaints << QStringLiteral("width must be at least %1").arg(double(kMinimumWidth));
    if (size.height < kMinimumHeight)
        complaints << QStringLiteral("height must be at least %1").arg(double(kMinimumHeight));
    if (!complaints.isEmpty()) {
        client.sendErrorStatus(requestId, GCI_BAD_REQUEST, QStringLiteral("Canvas ") + complaints.join(" and "));
        return;
    }

    const QString folderId = parseString(parameters, QStringLiteral("folder_id"), QString());
    Quillon::ServerIndexFolder* folder = nullptr;
    if (folderId.isEmpty()) {
        folder = index()->home(uint32_t(actingUser_.id));
        if (!folder) {
            client.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR,
                                   QStringLiteral("Can't find home folder for user %1").arg(actingUser_.id));
            return;
        }
    } else {
        folder = index()->findByFolderId(folderId.toUtf8());
        if (!folder) {
            client.sendErrorStatus(requestId, GCI_NOT_FOUND,
                                   QStringLiteral("Folder %1 was not found in the tree").arg(folderId));
            return;
        }
    }

    const QString name = parseString(parameters, QStringLiteral("name"), QString());
    // An empty name skips the uniqueness test and later leaves the name set by initName in place.
    if (!name.isEmpty() &&
        !Brevia::ServerIndexFolder::isUniqueName(*folder, Brevia::Folder::Entry::CanvasEntry, name)) {
        client.sendErrorStatus(
            requestId, GCI_CONFLICT,
            QStringLiteral("Name %1 is not unique inside the folder %2").arg(name, folder->folderName.value()));
        return;
    }

    const auto connection = folder->documentConnection();
    if (!connection) {
        client.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR,
                               QStringLiteral("Folder %1 is not in a connected document").arg(folderId));
        return;
    }
    // Allocated after the last synchronous refusal, because an early return past this point would
    // have no owner to free the canvas.
    auto* canvas = new Quillon::CanvasDocument();
    canvas->initName();
    if (!name.isEmpty())
        canvas->canvasName.setValue(name);
    canvas->newResolution = size;
    // The lambda is called on the spot so that the transaction object ends with it, while the
    // future of its commit lives on.
    Futures::Future<Futures::Unit> committed = [&] {
        Korrin::NodeTransaction transaction(*connection);
        folder->addAttribute(canvas);
        transaction.addNode(*canvas, *folder);
        return transaction.commit();
    }();
    const Ostrel::WeakNodePtrT<Quillon::CanvasDocument> entry(canvas);
    const std::weak_ptr<void> alive = listenerReference.weak();
    std::move(committed)
        .via(client.mainThreadExecutor())
        .thenTry([this, alive, use = use(), requestId, entry](Futures::Try<Futures::Unit>&& result) {
            // The canvas may be gone by now, in which case the weak pointer gives null. The
            // cleanup after a failure comes before the alive test because it needs no member of
            // the model, and deleting null does nothing.
            Quillon::CanvasDocument* created = *entry;
            if (result.hasException()) {
                // The server did not take the entry: it leaves the folder again.
                delete created;
                if (!alive.expired())
                    client.sendErrorStatus(requestId, result.exception());
                return;
            }
            if (alive.expired())
                return;
            if (created)
                notifySubscriberOnDoc(requestId, created);
            else
                client.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("The new canvas is gone"));
        });
}

void CanvasListModel::D::deleteDocument(const Request& request, const QString& documentId, const QVariantMap&)
{
    const int requestId = request.requestId;
    const Quillon::CanvasDocument* entry = index()->findByCanvasId(documentId.toUtf8());
    const QString folderId = entry ? QString::fromUtf8(entry->folderId()) : QString();
    // An unknown canvas and an entry without a folder both give an empty folderId and the same
    // answer. Past this test entry is not null.
    if (folderId.isEmpty()) {
        client.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("Canvas %1 was not found").arg(documentId));
        return;
    }
    const auto folder = rootFolder->findSubfolder(folderId);
    if (!folder) {
        client.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR,
                               QStringLiteral("Canvas %1 parent folder is not in the tree").arg(documentId));
        return;
    }
    const std::weak_ptr<void> alive = listenerReference.weak();
    // The entry is read before the work starts and is not captured, since the deletion may destroy
    // it; the continuation keeps the id text instead.
    folder->eraseEntryRecursively(QString::fromUtf8(entry->name()), Brevia::Folder::DeletePermanently, {})
        .via(client.mainThreadExecutor())
        .thenTry([this, alive, use = use(), requestId, documentId](Futures::Try<Futures::Unit>&& result) {
            if (alive.expired())
                return;
            // The status is NOT_FOUND whatever the failure was, with the reason in the text. One
            // arg call fills both places at once, so a "%2" inside the id stays plain text.
            if (result.hasException())
                client.sendErrorStatus(requestId, GCI_NOT_FOUND,
                                       QStringLiteral("Canvas %1 could not be deleted: %2")
                                           .arg(documentId, QString::fromStdString(result.exception().what())));
            else
                client.sendOkStatus(requestId);
        });
}

} // namespace Calloway
