#pragma once

#include "futures/Future.h"

#include <QByteArray>
#include <QSet>

namespace Korrin {

// What the client's asset cache needs of the in-process server it shares its asset store with: the
// ids of the assets that server's stored documents reference, which the cache must keep. Main thread.
class InProcessServerAssets {
public:
    enum class Readiness {
        Ready,
        // The server has no documents yet, or is still listing its stored ones.
        Listing,
        // The server runs without a document store.
        NoStore,
        // The server's store is not the JSON store, which alone shares the client's asset store.
        NotJsonStore,
    };

    virtual ~InProcessServerAssets();

    virtual Readiness readiness() const = 0;
    // The referenced asset ids; only when ready.
    virtual Futures::Future<QSet<QByteArray>> collectAssetIds() = 0;
};

} // namespace Korrin
