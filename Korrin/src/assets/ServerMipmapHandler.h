#pragma once

#include "assets/ServerMipmapCache.h"
#include "futures/Future.h"
#include "futures/Function.h"
#include "futures/SharedPromise.h"
#include "locking/Mutex.h"

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <variant>

class QImageReader;

namespace Ferrow {
class Task;
}
namespace Leaflon {
class PDFManager;
}

namespace Korrin {

// Serves the images and PDF pages of the asset store as chains of mipmap level files: level 0 at the
// image's own size (a PDF page fitted into the raster resolution), each further level half as wide and
// high, down to 128 pixels on the larger side. Scans and generation run on the background pool; all
// requests for one page share one scan and one generation. Thread-safe.
class ServerMipmapHandler {
public:
    // Images whose header states more pixels than this are refused before they are decoded.
    static constexpr int64_t kDefaultPixelBudget = int64_t(1) << 28;

    using PageKey = std::pair<QByteArray, unsigned int>;

    struct MipmapInfo {
        QSize resolution{-1, -1};
        unsigned int maxLevel = 0;
        unsigned int pages = 1;
    };
    enum class State : int32_t { NotStarted = 0, InProgress = 1, Done = 2, Failed = 3 };
    struct AssetData {
        MipmapInfo info;
        State scanState = State::NotStarted;
        State generateState = State::NotStarted;
        QByteArray error;
    };

    ServerMipmapHandler(const QString& cacheDirectory, uint64_t cacheSizeBytes, int pdfResolution,
                        const std::unordered_set<QByteArray>& knownHashes, int64_t pixelBudget = kDefaultPixelBudget);
    ~ServerMipmapHandler();
    ServerMipmapHandler(const ServerMipmapHandler&) = delete;
    ServerMipmapHandler& operator=(const ServerMipmapHandler&) = delete;

    Futures::Future<MipmapInfo> mipmapInfo(const QString& assetPath, const QByteArray& publicHash, unsigned int page);
    // The path of the level's file in the cache.
    Futures::Future<QString> mipmapLevel(const QString& assetPath, const QByteArray& publicHash, unsigned int page,
                                         unsigned int level);
    void deleteAssets(const std::unordered_set<QByteArray>& publicHashes);

    static unsigned int maxLevelForSize(QSize size);
    ServerMipmapCache& cache() { return m_cache; }

private:
    using ScanResult = std::variant<std::pair<QSize, unsigned int>, QString>;
    using InfoPromise = Futures::SharedPromise<MipmapInfo>;
    using LevelPromise = Futures::SharedPromise<unsigned int>;

    // With m_mutex held.
    AssetData* findOrCreate(const PageKey& key) LOCKING_REQUIRES(m_mutex);
    Futures::Future<MipmapInfo> mipmapInfoImpl(const QString& assetPath, const PageKey& key, AssetData& data) LOCKING_REQUIRES(m_mutex);
    void addTask(Futures::Function<void()> function) LOCKING_REQUIRES(m_mutex);
    std::shared_ptr<LevelPromise> levelPromise(const PageKey& key) LOCKING_REQUIRES(m_mutex);
    void scanAsync(const QString& assetPath, const PageKey& key) LOCKING_REQUIRES(m_mutex);
    void generateAsync(const QString& assetPath, const PageKey& key, unsigned int maxLevel) LOCKING_REQUIRES(m_mutex);

    ScanResult scanAssetSync(const QString& assetPath, unsigned int page) const;
    void setSize(const PageKey& key, QSize size, unsigned int pages);
    void setError(const PageKey& key, const QString& message);
    void generate(const QString& assetPath, const PageKey& key, unsigned int maxLevel);
    Futures::Future<QString> afterInfo(const QString& assetPath, const PageKey& key, unsigned int level,
                                       const MipmapInfo& info);
    Futures::Future<QString> levelPath(const PageKey& key, unsigned int level);
    // An image's page index plays no part in its pixels, so every index of an image reads as 0.
    unsigned int effectivePage(const QString& assetPath, unsigned int page) const;

    std::optional<QString> generatePreview(const QString& assetPath, unsigned int page, const QString& target,
                                           QImage& image) const;
    std::optional<QString> generatePreviewImage(QImageReader& reader, const QString& assetPath,
                                                const QString& target, QImage& image) const;
    std::optional<QString> generatePreviewPdf(const QString& assetPath, unsigned int page, const QString& target,
                                              QImage& image) const;
    static bool resizeImage(const QImage& source, QImage& target, const QString& file);

    ServerMipmapCache m_cache;
    QCache<PageKey, AssetData> m_assets LOCKING_GUARDED_BY(m_mutex);
    QHash<PageKey, std::shared_ptr<InfoPromise>> m_infoPromises LOCKING_GUARDED_BY(m_mutex);
    QHash<PageKey, std::shared_ptr<LevelPromise>> m_levelPromises LOCKING_GUARDED_BY(m_mutex);
    std::list<std::weak_ptr<Ferrow::Task>> m_tasks LOCKING_GUARDED_BY(m_mutex);
    mutable Locking::Mutex m_mutex;
    std::shared_ptr<Leaflon::PDFManager> m_pdfManager;
    const int m_pdfResolution;
    const int64_t m_pixelBudget;
};

} // namespace Korrin
