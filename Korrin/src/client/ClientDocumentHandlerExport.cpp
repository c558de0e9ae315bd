/*
 * Exports a document to a local file in stages: fetch its data, wait for its assets, then write on
 * a background executor. Control passes from exportDocument through requestAllFilesForExport to
 * copyToExportFile, which several triggers may call but which acts only while the status is
 * WaitingForAssets. The request object carries the shared state: its asset list shrinks when a
 * download ends or fails, and the export goes ahead once all remaining items are verified. Each
 * request stays in m_exports until its outcome is set, which lets a repeated call share the
 * running export.
 */
#include "client/ClientDocumentHandler.h"

#include "client/ClientToServerConnection.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/ConnectionManagerInternal.h"
#include "client/DocumentInfo.h"
#include "client/ExportFile.h"
#include "client/ExportProgress.h"
#include "core/KorrinErrors.h"
#include "core/MainThreadExecutor.h"

#include "ferrow/BGThreadExecutor.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <stdexcept>

namespace Korrin {

namespace {

// The message is set before the status, so an observer that reacts to the final status already
// reads the text belonging to it.
void setOutcome(ExportProgress& progress, const QString& message, ExportProgress::State state)
{
    progress.message.setValue(message, Ostrel::Attribute::EXPLICIT);
    progress.status.setValue(state, Ostrel::Attribute::EXPLICIT);
}

bool hasLiveWriter(const AssetStorage::Item& item)
{
    return !item.writer.expired();
}

} // namespace

ClientDocumentHandler::DocumentExportRequest::~DocumentExportRequest() = default;

bool ClientDocumentHandler::DocumentExportRequest::isDownloadingFinished() const
{
    // An empty list counts as finished. That covers a document without assets, and also one whose
    // downloads have all been dropped from the list, so a failed asset does not block the export.
    return std::all_of(assetItems.begin(), assetItems.end(), [](const AssetStorage::ItemPtr& item) {
        return item->verified.load() && !hasLiveWriter(*item);
    });
}

std::shared_ptr<ExportProgress> ClientDocumentHandler::exportDocument(const std::shared_ptr<DocumentInfo>& info,
                                                                      const QString& targetPath,
                                                                      const QString& password,
                                                                      DocumentPasswordType passwordType, bool exactPath)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Both the document id and the exact path string must match. The same document to another path
    // starts an export of its own; for a match, the password and exactPath of the new call are not
    // used.
    for (const auto& running : m_exports) {
        if (running->info && info && running->info->documentId() == info->documentId() && running->targetPath == targetPath)
            return running->progress;
    }
    auto request = std::make_shared<DocumentExportRequest>();
    request->info = info;
    request->progress = std::make_shared<ExportProgress>();
    request->targetPath = targetPath;
    request->exactPath = exactPath;
    // Registered before the request goes out, because every failure path calls forgetExport, which
    // expects to find the entry.
    m_exports.push_back(request);
    const std::weak_ptr<ClientDocumentHandler> weak = weak_from_this();
    // A lambda run at once, so that an exception thrown while sending can be told apart from a
    // failed future: the first reaches the caller, the second ends up in the progress node.
    Futures::Future<DocumentJSON> json = [&] {
        try {
            return requestDocumentAsJSON(info, password, passwordType);
        } catch (...) {
            // A request that never went out is not left registered.
            forgetExport(request);
            throw;
        }
    }();
    std::move(json)
        .thenValue([request, weak](DocumentJSON document) {
            const auto handler = weak.lock();
            if (!handler)
                return;
            request->document = std::move(document);
            handler->requestAllFilesForExport(request);
        })
        .thenError(Futures::tag_t<std::exception>{}, [request, weak](const std::exception& error) {
            setOutcome(*request->progress, QString::fromUtf8(error.what()), ExportProgress::ExportFailed);
            if (const auto handler = weak.lock())
                handler->forgetExport(request);
        });
    return request->progress;
}

void ClientDocumentHandler::requestAllFilesForExport(const std::shared_ptr<DocumentExportRequest>& request)
{
    FERROW_ASSERT_MAIN_THREAD();
    // This status is what arms copyToExportFile, so it has to be set before any path below can
    // call it.
    request->progress->status.setValue(ExportProgress::WaitingForAssets, Ostrel::Attribute::EXPLICIT);
    const std::shared_ptr<ConnectionManagerInternal> manager = m_connection.manager().lock();
    // Without assets the store is not needed and the loop below does not run, so a missing manager
    // is left for copyToExportFile to report.
    const std::shared_ptr<AssetStorage> store = manager ? manager->assetStorage() : nullptr;
    if (!store && !request->document.assets.isEmpty())
        throw std::runtime_error("No asset storage for the export");
    Futures::Executor* mainThread = manager ? manager->mainThreadExecutor().get() : nullptr;
    const std::weak_ptr<ClientDocumentHandler> weakHandler = weak_from_this();
    const std::weak_ptr<DocumentExportRequest> weakRequest = request;
    bool allPresent = true;
    for (const AssetInfo& asset : request->document.assets) {
        const AssetStorage::ItemPtr item =
            store->createOrFindItem(asset.hash, AssetStorage::publicHash(asset.hash), asset.size, asset.fileName);
        // Listed even when already verified; isDownloadingFinished then passes over it as long as
        // nobody is writing to it.
        request->assetItems.push_back(item);
        if (item->verified.load())
            continue;
        const std::weak_ptr<AssetStorage::Item> weakItem = item;
        // A download is asked for only when bytes are missing and nobody is writing the item;
        // otherwise the running transfer is simply waited for. The count already received is
        // passed along: with 400 of 1000 bytes present, the request carries 400.
        if (item->receivedSize.load() < item->size && !hasLiveWriter(*item)) {
            m_connection.downloadAsset(item->publicHash, item->receivedSize.load(), 0)
                .thenError(Futures::tag_t<std::exception>{}, [weakHandler, weakRequest, weakItem](const std::exception&) {
                    const auto handler = weakHandler.lock();
                    const auto pending = weakRequest.lock();
                    if (!handler || !pending)
                        return;
                    // A failed asset is taken off the list instead of failing the export. If it
                    // was the last one outstanding, nothing else might trigger the copy, so the
                    // check is made here too.
                    if (const auto failed = weakItem.lock())
                        std::erase(pending->assetItems, failed);
                    if (pending->isDownloadingFinished())
                        handler->copyToExportFile(pending);
                });
        }
        // The callback holds weak pointers only, so waiting for an asset keeps neither the handler
        // nor the request nor the item alive through it.
        item->onChanged.addListener(request, mainThread, [weakHandler, weakRequest, weakItem] {
            const auto handler = weakHandler.lock();
            const auto pending = weakRequest.lock();
            const auto changed = weakItem.lock();
            if (!handler || !pending || !changed)
                return;
            // One changed item is not enough: the copy starts only when the whole list is
            // finished. With two of three items verified, this does nothing.
            if ((changed->verified.load() || !hasLiveWriter(*changed)) && pending->isDownloadingFinished())
                handler->copyToExportFile(pending);
        });
        // Checked again after the listener was added, since the item may have been verified
        // between the first check and the registration, in which case no notification would
        // follow.
        if (!item->verified.load())
            allPresent = false;
    }
    if (allPresent) {
        copyToExportFile(request);
        return;
    }
    // Here some asset is missing, so the manager and its store are there.
    manager->anyDownload.addListener(
        request, mainThread, [weakHandler, weakRequest](const QByteArray& publicHash, bool started) {
            // Only the end of a download can bring the export closer to completion.
            if (started)
                return;
            const auto pending = weakRequest.lock();
            if (!pending)
                return;
            auto& items = pending->assetItems;
            // The notification covers downloads of the whole manager, so most hashes may have
            // nothing to do with this export; an unknown one is ignored.
            const auto it = std::find_if(items.begin(), items.end(), [&](const AssetStorage::ItemPtr& item) {
                return item->publicHash == publicHash;
            });
            if (it == items.end())
                return;
            // The item leaves the list whether or not it was verified, so an asset whose download
            // ended badly cannot hold up the export forever.
            items.erase(it);
            if (const auto handler = weakHandler.lock(); handler && pending->isDownloadingFinished())
                handler->copyToExportFile(pending);
        });
}

void ClientDocumentHandler::copyToExportFile(const std::shared_ptr<DocumentExportRequest>& request)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Only the first of several triggers writes the file.
    if (request->progress->status.value() != ExportProgress::WaitingForAssets)
        return;
    // Changed here on the main thread, before the work is queued, so that a further trigger
    // arriving while the file is being written returns at the check above.
    request->progress->status.setValue(ExportProgress::CopyingAssets, Ostrel::Attribute::EXPLICIT);
    const std::shared_ptr<ConnectionManagerInternal> manager = m_connection.manager().lock();
    if (!manager) {
        setOutcome(*request->progress, QStringLiteral("Internal error - client document handler is missing"),
                   ExportProgress::ExportFailed);
        forgetExport(request);
        return;
    }
    const std::shared_ptr<AssetStorage> store = manager->assetStorage();
    const std::weak_ptr<ClientDocumentHandler> weak = weak_from_this();
    // The background step holds the request and the store strongly, so both outlast the writing
    // even if the export is otherwise let go. It reports by throwing, because the progress node is
    // updated back on the main thread.
    Futures::via(manager->importExportExecutor().get(),
                 [request, weak, store] {
                     if (!weak.lock())
                         throw std::runtime_error("Internal error - client document handler is missing");
                     const qint64 needed = ExportFile::estimateExportFileSize(request->document);
                     const QString directory = QFileInfo(request->targetPath).absolutePath();
                     const QStorageInfo volume(directory);
                     // A missing directory or invalid volume counts as -1 bytes, so even an
                     // estimate of 0 is too large and the export ends as ExportFailedNoSpace. An
                     // exact fit passes: 500 needed with 500 available goes ahead.
                     const qint64 available = volume.isValid() && QDir(directory).exists() ? volume.bytesAvailable() : -1;
                     if (needed > available) {
                         Ferrow::Trace::warning("ClientDocumentHandler::copyToExportFile # %lld bytes needed, %lld bytes "
                                                "available on %s",
                                                static_cast<long long>(needed), static_cast<long long>(available),
                                                directory.toUtf8().constData());
                         throw NoSpaceLeftError("Export file does not fit on the target drive");
                     }
                     ExportFile file;
                     if (!file.write(request->targetPath, request->document, store, request->exactPath))
                         throw std::runtime_error("Could not write export file to " + request->targetPath.toStdString());
                 })
        .via(manager->mainThreadExecutor().get())
        .thenTry([request, weak](Futures::Try<Futures::Unit>&& result) {
            // The outcome and the forgetting happen in one step, so no one sees a finished export registered.
            if (result.hasValue()) {
                setOutcome(*request->progress, QStringLiteral("Export complete"), ExportProgress::ExportSuccess);
            } else {
                Ferrow::Trace::error("ClientDocumentHandler::copyToExportFile # Export failed");
                // The exception type, not its text, decides between the two failure states;
                // NoSpaceLeftError must therefore be thrown as itself in the background step.
                const bool noSpace = result.exception().is_compatible_with<NoSpaceLeftError>();
                setOutcome(*request->progress, QString::fromStdString(result.exception().what()),
                           noSpace ? ExportProgress::ExportFailedNoSpace : ExportProgress::ExportFailed);
            }
            if (const auto handler = weak.lock())
                handler->forgetExport(request);
        });
}

void ClientDocumentHandler::forgetExport(const std::shared_ptr<DocumentExportRequest>& request)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Found by object identity. A request that is no longer listed is only logged, so a second
    // call for the same export changes nothing.
    const auto it = std::find(m_exports.begin(), m_exports.end(), request);
    if (it == m_exports.end()) {
        Ferrow::Trace::error("ClientDocumentHandler::forgetExport # No matching exports!");
        return;
    }
    m_exports.erase(it);
}

} // namespace Korrin
