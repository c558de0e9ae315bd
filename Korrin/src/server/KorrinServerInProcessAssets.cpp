/*
 * Reports how far the in-process server is and fetches the asset ids of its JSON store, asking the
 * server afresh on each call.
 */
#include "server/KorrinServerInProcessAssets.h"

#include "documents/ServerDocuments.h"
#include "server/KorrinServer.h"
#include "storage/json/DocumentStorageJSON.h"

#include <stdexcept>

namespace Korrin {

InProcessServerAssets::Readiness KorrinServerInProcessAssets::readiness() const
{
    // Tested first: with documents missing or still being listed the answer is Listing, even when
    // there is no store either.
    if (!m_server.documents() || m_server.documents()->dbListingInProgress())
        return Readiness::Listing;
    if (!m_server.storage())
        return Readiness::NoStore;
    if (!std::dynamic_pointer_cast<DocumentStorageJSON>(m_server.storage()))
        return Readiness::NotJsonStore;
    return Readiness::Ready;
}

Futures::Future<QSet<QByteArray>> KorrinServerInProcessAssets::collectAssetIds()
{
    const auto json = std::dynamic_pointer_cast<DocumentStorageJSON>(m_server.storage());
    if (!json)
        return Futures::makeFuture<QSet<QByteArray>>(std::logic_error("The in-process server has no JSON store"));
    return json->collectAssetIds();
}

} // namespace Korrin
