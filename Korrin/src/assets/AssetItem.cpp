#include "assets/AssetItem.h"

namespace Korrin {

AssetItem::AssetItem(QByteArray privateHash_, QByteArray publicHash_, uint64_t size_, QString originalFilename_)
    : privateHash(std::move(privateHash_)), publicHash(std::move(publicHash_)), size(size_),
      originalFilename(std::move(originalFilename_))
{
}

} // namespace Korrin
