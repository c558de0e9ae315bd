#pragma once

#include "assets/AssetWriter.h"

namespace Korrin {

// A writer driven on its caller's thread, one writeSync per chunk.
class AssetWriterSync : public AssetWriter {
public:
    static std::shared_ptr<AssetWriterSync> create(std::weak_ptr<AssetStorage> storage, AssetStorage::ItemPtr item);
    ~AssetWriterSync() override;

private:
    using AssetWriter::AssetWriter;
};

} // namespace Korrin
