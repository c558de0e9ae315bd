#pragma once

#include "assets/AssetWriter.h"
#include "ferrow/Task.h"

namespace Korrin {

// Copies or moves a local file into the item's file on a task of the background pool, continuing
// from the item's received size.
class AssetWriterFile : public AssetWriter, public Ferrow::Task {
public:
    static std::shared_ptr<AssetWriterFile> create(std::weak_ptr<AssetStorage> storage, AssetStorage::ItemPtr item);
    ~AssetWriterFile() override;

    void copyFile(const QString& source);
    void moveFile(const QString& source);

    void doTask() override;

private:
    AssetWriterFile(std::weak_ptr<AssetStorage> storage, AssetStorage::ItemPtr item);

    // True when every byte was copied (the digest may still have been rejected).
    bool copyFileImpl(AssetStorage& store);
    void moveFileImpl(AssetStorage& store);
    void start(const QString& source, bool move);

    QString m_source;
    bool m_move = false;
};

} // namespace Korrin
