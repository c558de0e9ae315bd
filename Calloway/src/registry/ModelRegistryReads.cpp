// Reads of a canvas share one model of it: a caller without a model of its own reads from the model of
// another caller of that canvas, whose in-process copy is kept in step by the sync server like any
// subscriber's, once the caller passes the checks the server would make of its subscription.
#include "Calloway/registry/ModelRegistry.h"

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

Futures::Future<ModelRegistry::Model> ModelRegistry::readDocument(const Owner& owner, const Korrin::User& user,
                                                                const QString& docId, FxDocumentType type)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (type == GCI_CANVAS && sharingReads()) {
        if (Model model = findSharedCanvasModel(owner, docId))
            return Futures::makeFuture(std::move(model));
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
    return it->model;
}

} // namespace Calloway
