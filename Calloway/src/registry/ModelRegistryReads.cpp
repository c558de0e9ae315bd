// Reads of a canvas share one copy of it: a caller without a model of its own reads from the registry's view
// over the server's own document, or, for what the view declines, from the model of another caller of that
// canvas, whose in-process copy is kept in step by the sync server like any subscriber's, once the caller
// passes the checks the server would make of its subscription.
#include "Calloway/registry/ModelRegistry.h"

#include "Calloway/registry/CanvasView.h"
#include "Calloway/registry/ConnectionOwner.h"

#include "client/ClientToServerConnection.h"
#include "ferrow/ThreadAffinity.h"

#include <algorithm>

namespace Calloway {

using namespace RegistryIndex;

namespace {

bool& sharingFlag()
{
    static bool share = true;
    return share;
}

} // namespace

void ModelRegistry::setSharingReads(bool share)
{
    sharingFlag() = share;
}

bool ModelRegistry::sharingReads()
{
    return sharingFlag();
}

Futures::Future<bool> ModelRegistry::readFromView(const Owner& owner, const QString& docId,
                                                 std::function<bool(CanvasView&)> read)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto caller = owner->connection();
    if (!sharingReads() || !caller || !m_mayReadCanvas || !m_factories.canvasView ||
        findDocumentModelById(docId, owner, GCI_CANVAS) || !m_mayReadCanvas(*caller, docId.toUtf8()))
        return Futures::makeFuture(false);
    CanvasViewRecord& record = m_canvasViews[docId];
    if (!record.view)
        record.view = m_factories.canvasView(docId);
    if (!record.view) {
        m_canvasViews.erase(docId);
        return Futures::makeFuture(false);
    }
    record.lastAccess = m_now();
    keepReader(owner);
    const std::shared_ptr<CanvasView> view = record.view;
    const std::weak_ptr<void> alive = m_alive;
    return view->whenLoaded().thenValue([this, alive, view, owner, docId, read = std::move(read)](bool loaded) {
        if (!loaded || alive.expired())
            return false;
        // A load takes a while: the caller's rights may have changed meanwhile.
        const auto caller = owner->connection();
        return caller && m_mayReadCanvas(*caller, docId.toUtf8()) && read(*view);
    });
}

Futures::Future<bool> ModelRegistry::editFromView(const Owner& owner, const QString& docId,
                                                 std::function<bool(CanvasView&, bool mayEdit)> edit)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_mayEditCanvas)
        return Futures::makeFuture(false);
    return readFromView(owner, docId, [this, owner, docId, edit = std::move(edit)](CanvasView& view) {
        // Read after any load, as the server reads it for each change.
        const auto caller = owner->connection();
        const std::optional<bool> editable = caller ? m_mayEditCanvas(*caller, docId.toUtf8()) : std::nullopt;
        if (!editable || !edit(view, *editable))
            return false;
        // Answered, maybe changed: the models sharing their copies with this caller have yet to hear of it.
        keepReader(owner);
        m_keptReaders[owner.get()].lastViewEdit = ++m_viewEdits;
        return true;
    });
}

Futures::Future<ModelRegistry::Model> ModelRegistry::readDocument(const Owner& owner, const Korrin::User& user,
                                                                const QString& docId, FxDocumentType type)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (type == GCI_CANVAS && sharingReads()) {
        if (Model model = findSharedCanvasModel(owner, docId))
            return afterCallersViewEdits(owner, std::move(model));
    }
    return subscribeDocument(owner, user, docId, type);
}

ModelRegistry::Model ModelRegistry::findSharedCanvasModel(const Owner& owner, const QString& docId)
{
    const auto caller = owner->connection();
    if (!caller || !m_mayReadCanvas || findDocumentModelById(docId, owner, GCI_CANVAS))
        return {};
    auto& index = m_canvasModels.get<byModel>();
    const auto it = std::find_if(index.begin(), index.end(), [&docId](const DocInfo& record) {
        return !record.model->hasBeenArchived() && record.model->docId() == docId;
    });
    // Checked on every read: the caller's rights may have changed since its last one.
    if (it == index.end() || dropIfOwnerFailed(m_canvasModels, it) || !m_mayReadCanvas(*caller, docId.toUtf8()))
        return {};
    // In use: the collector keeps the model while its readers use it.
    it->lastAccess = m_now();
    keepReader(owner);
    return it->model;
}

Futures::Future<ModelRegistry::Model> ModelRegistry::afterCallersViewEdits(const Owner& owner, Model model)
{
    const auto kept = m_keptReaders.find(owner.get());
    auto& index = m_canvasModels.get<byModel>();
    const auto record = index.find(model.get());
    if (kept == m_keptReaders.end() || record == index.end() || record->viewEditsHeard >= kept->second.lastViewEdit)
        return Futures::makeFuture(std::move(model));
    const std::shared_ptr<ConnectionOwner> sharing = record->owner.lock();
    const std::shared_ptr<Korrin::ClientToServerConnection> connection = sharing ? sharing->connection() : nullptr;
    if (!connection)
        return Futures::makeFuture(std::move(model));
    // Every change answered so far was in the server's tree before the flush leaves.
    const uint64_t heard = m_viewEdits;
    const std::weak_ptr<void> alive = m_alive;
    return connection->flush().thenTry([this, alive, heard, model](const Futures::Try<Futures::Unit>& flushed) {
        // A connection that failed meanwhile answers from the copy it has, as before.
        if (flushed.hasValue() && !alive.expired()) {
            auto& models = m_canvasModels.get<byModel>();
            if (const auto it = models.find(model.get()); it != models.end())
                it->viewEditsHeard = std::max(it->viewEditsHeard, heard);
        }
        return model;
    });
}

void ModelRegistry::keepReader(const Owner& owner)
{
    KeptReader& kept = m_keptReaders[owner.get()];
    kept.owner = owner;
    kept.lastAccess = m_now();
}

} // namespace Calloway
