/*
 * Creates synchronous writers, owned by a shared_ptr from birth; storage and item are moved
 * straight on to the base class.
 */
#include "assets/AssetWriterSync.h"

namespace Korrin {

std::shared_ptr<AssetWriterSync> AssetWriterSync::create(std::weak_ptr<AssetStorage> storage,
                                                         AssetStorage::ItemPtr item)
{
    return std::shared_ptr<AssetWriterSync>(new AssetWriterSync(std::move(storage), std::move(item)));
}

AssetWriterSync::~AssetWriterSync() = default;

} // namespace Korrin
