/*
 * Answers requests for the size and level count of an asset page, and for the path of one level
 * file, both as futures. A record per page holds a scan state and a generation state: the first
 * request starts the work on the background pool, and later ones share the page's promise.
 * Generation follows the scan, because it needs the highest level. Records, promises and the task
 * list are guarded by m_mutex, and promises are fulfilled after it is released. The files belong
 * to m_cache, which may evict them, so a finished page is still looked up there on each request.
 */
#include "assets/ServerMipmapHandler.h"

#include "assets/WebPImageWriter.h"

#include "ferrow/BGThread.h"
#include "ferrow/SingleShotTask.h"
#include "leaflon/PDFManager.h"
#include "locking/ScopedLock.h"
#include "locking/UniqueLock.h"

#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include <cmath>
#include <stdexcept>

namespace Korrin {

namespace {

constexpr int kMaxWebpSide = WebPImageWriter::kMaxSide;
// With the 1048576 given to m_assets, this leaves room for 26214 records.
constexpr int kRecordCost = 40;

// Saves to path + ".part" and renames it over path, so that a level file is never seen half written.
bool saveImage(const QImage& image, const QString& path, const char* format, int quality)
{
    const QString part = path + QStringLiteral(".part");
    if (qstrcmp(format, "webp") == 0) {
        if (!WebPImageWriter(quality).write(image, part))
            return false;
        // QFile::rename does not overwrite, so the target must not exist by now; callers that may
        // meet an older file remove it first.
        return QFile::rename(part, path);
    }
    QImageWriter writer(part, format);
    writer.setQuality(quality);
    if (!writer.write(image)) {
        QFile::remove(part);
        return false;
    }
    return QFile::rename(part, path);
}

// WebP for images that it can hold; larger ones as PNG with alpha, else JPEG.
bool saveLevel(const QImage& image, const QString& path)
{
    // One side above the limit is enough to leave WebP. The path has no extension for the format,
    // so a reader has to recognise it from the content. Quality -1 is Qt's default setting.
    if (image.width() > kMaxWebpSide || image.height() > kMaxWebpSide)
        return image.hasAlphaChannel() ? saveImage(image, path, "png", -1) : saveImage(image, path, "jpg", 95);
    return saveImage(image, path, "webp", 85);
}

// A 4:2:0 JPEG goes to WebP through its planes, without pixels in between; empty when it is no such JPEG
// (the caller decodes it the usual way), else whether the level file was written.
std::optional<bool> saveJpegAsWebp(const QString& source, int64_t pixelBudget, const QString& path)
{
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    file.close();
    JpegYuvDecoder::Planes planes;
    // Nothing has been written yet at this point, so the caller can start over with the ordinary
    // decoder.
    if (!JpegYuvDecoder::decode(data, pixelBudget, planes))
        return std::nullopt;
    const QString part = path + QStringLiteral(".part");
    if (!WebPImageWriter(85).writeYuv420(planes, part))
        return false;
    return QFile::rename(part, path);
}

// Copies the bytes unchanged. The result holds the error text, so an empty one means success.
std::optional<QString> copyInto(const QString& source, const QString& target)
{
    const QString part = target + QStringLiteral(".part");
    if (!QFile::copy(source, part))
        return QStringLiteral("Failed to copy %1 to %2.part").arg(source, target);
    if (!QFile::rename(part, target))
        return QStringLiteral("Failed to rename %1.part to %1").arg(target);
    return std::nullopt;
}

} // namespace

// Building m_cache scans the cache directory on the calling thread, and its std::invalid_argument
// for too small a budget passes through to the caller.
ServerMipmapHandler::ServerMipmapHandler(const QString& cacheDirectory, uint64_t cacheSizeBytes, int pdfResolution,
                                         const std::unordered_set<QByteArray>& knownHashes, int64_t pixelBudget)
    : m_cache(cacheDirectory, cacheSizeBytes, knownHashes), m_assets(1048576),
      m_pdfManager(Leaflon::PDFManager::instance()), m_pdfResolution(pdfResolution), m_pixelBudget(pixelBudget)
{
}

ServerMipmapHandler::~ServerMipmapHandler()
{
    // The queued tasks capture this, so they are taken off the pool before the members go. The
    // list is swapped out first and removeTask runs without the lock, because a running task needs
    // m_mutex to finish.
    const auto pool = Ferrow::BGThread::instance();
    std::list<std::weak_ptr<Ferrow::Task>> tasks;
    {
        Locking::ScopedLock lock(m_mutex);
        tasks.swap(m_tasks);
    }
    for (const auto& weak : tasks)
        if (const auto task = weak.lock())
            pool->removeTask(task, true, true);
}

unsigned int ServerMipmapHandler::maxLevelForSize(QSize size)
{
    // Counts the halvings until the longer side is at most 128 or a side reaches 1. 1000x600 goes
    // through 500x300 and 250x150 to 125x75, so the result is 3; 4000x1 has level 0 only.
    int w = size.width(), h = size.height();
    unsigned int count = 0;
    while (w > 1 && h > 1 && std::max(w, h) > 128) {
        w /= 2;
        h /= 2;
        ++count;
    }
    return count;
}

// Needs m_mutex. An insertion may evict other records, so the pointer must not be used after the
// lock is released.
ServerMipmapHandler::AssetData* ServerMipmapHandler::findOrCreate(const PageKey& key)
{
    if (AssetData* data = m_assets.object(key))
        return data;
    auto* data = new AssetData;
    m_assets.insert(key, data, kRecordCost);
    return data;
}

void ServerMipmapHandler::addTask(Futures::Function<void()> function)
{
    // Needs m_mutex, which guards m_tasks. Finished tasks are dropped from the front only, so
    // those behind a long-running one stay listed until it ends. The list holds weak references
    // and does not keep tasks alive.
    while (!m_tasks.empty() && m_tasks.front().expired())
        m_tasks.pop_front();
    auto task = std::make_shared<Ferrow::SingleShotTask>(std::move(function));
    m_tasks.push_back(task);
    Ferrow::BGThread::instance()->addTask(task);
}

std::shared_ptr<ServerMipmapHandler::LevelPromise> ServerMipmapHandler::levelPromise(const PageKey& key)
{
    // One promise serves the waiters for all levels of a page, since one generation writes them
    // all; its value is the highest level. Needs m_mutex.
    auto& promise = m_levelPromises[key];
    if (!promise)
        promise = std::make_shared<LevelPromise>();
    return promise;
}

unsigned int ServerMipmapHandler::effectivePage(const QString& assetPath, unsigned int page) const
{
    // An image has a single page, so a request for page 3 of a PNG shares the record and files of
    // page 0. Other pages open the file to find out, which is why callers do this before locking.
    if (page == 0)
        return 0;
    QImageReader reader(assetPath);
    return reader.canRead() ? 0 : page;
}

Futures::Future<ServerMipmapHandler::MipmapInfo> ServerMipmapHandler::mipmapInfo(const QString& assetPath,
                                                                                 const QByteArray& publicHash,
                                                                                 unsigned int page)
{
    const PageKey key(publicHash, effectivePage(assetPath, page));
    Locking::ScopedLock lock(m_mutex);
    return mipmapInfoImpl(assetPath, key, *findOrCreate(key));
}

Futures::Future<ServerMipmapHandler::MipmapInfo> ServerMipmapHandler::mipmapInfoImpl(const QString& assetPath,
                                                                                     const PageKey& key, AssetData& data)
{
    switch (data.scanState) {
    case State::NotStarted: {
        // Needs m_mutex. State and promise are in place before the scan is queued, so later
        // callers join this scan and its result finds the promise to fulfil.
        data.scanState = State::InProgress;
        auto& promise = m_infoPromises[key];
        if (!promise)
            promise = std::make_shared<InfoPromise>();
        auto future = promise->getFuture();
        scanAsync(assetPath, key);
        return future;
    }
    case State::InProgress: {
        auto& promise = m_infoPromises[key];
        if (!promise)
            promise = std::make_shared<InfoPromise>();
        return promise->getFuture();
    }
    case State::Done:
        return Futures::makeFuture(data.info);
    // A failure stays with the record: later requests get the same message without a new scan for
    // as long as the record lives.
    case State::Failed:
        break;
    }
    return Futures::makeFuture<MipmapInfo>(std::runtime_error(data.error.toStdString()));
}

Futures::Future<QString> ServerMipmapHandler::mipmapLevel(const QString& assetPath, const QByteArray& publicHash,
                                                          unsigned int page, unsigned int level)
{
    const PageKey key(publicHash, effectivePage(assetPath, page));
    Locking::UniqueLock lock(m_mutex);
    AssetData& data = *findOrCreate(key);
    switch (data.generateState) {
    case State::NotStarted: {
        auto info = mipmapInfoImpl(assetPath, key, data);
        data.generateState = State::InProgress;
        // The info may be ready already, and then the continuation can run right here. afterInfo()
        // locks m_mutex itself, so the lock has to be released first.
        lock.unlock();
        return std::move(info).thenValue(
            [this, assetPath, key, level](const MipmapInfo& i) { return afterInfo(assetPath, key, level, i); });
    }
    case State::InProgress: {
        // The highest level may not be known yet, so the requested one is checked only when the
        // generation reports it.
        auto future = levelPromise(key)->getFuture();
        lock.unlock();
        return std::move(future).thenValue([this, key, level](unsigned int maxLevel) {
            if (maxLevel < level)
                throw std::invalid_argument("Invalid mipmap level");
            return levelPath(key, level);
        });
    }
    case State::Done: {
        if (data.info.maxLevel < level)
            return Futures::makeFuture<QString>(std::invalid_argument("Invalid mipmap level"));
        // The cache locks its own mutex inside this call. It does not call back into the handler,
        // so the order is m_mutex first, then the cache's.
        const QString path = m_cache.get(key.first, key.second, level);
        if (!path.isNull())
            return Futures::makeFuture(path);
        // The file has left the cache: the next generation writes the missing levels again.
        data.generateState = State::NotStarted;
        // The repeated call locks again. It starts a generation from the stored info without a new
        // scan, or joins one that another request started in between.
        lock.unlock();
        return mipmapLevel(assetPath, publicHash, key.second, level);
    }
    case State::Failed:
        break;
    }
    return Futures::makeFuture<QString>(std::runtime_error(data.error.toStdString()));
}

Futures::Future<QString> ServerMipmapHandler::afterInfo(const QString& assetPath, const PageKey& key,
                                                        unsigned int level, const MipmapInfo& info)
{
    Locking::UniqueLock lock(m_mutex);
    if (info.maxLevel < level) {
        // This request was to start the generation, but asks for level 5, say, where the highest
        // is 3. If others are waiting already, the generation must run for them. If not, the state
        // is reset so that the next request can start it; otherwise the page would stay in
        // progress with no task behind it.
        if (m_levelPromises.contains(key)) {
            generateAsync(assetPath, key, info.maxLevel);
        } else if (AssetData* data = m_assets.object(key)) {
            data->generateState = State::NotStarted;
        }
        return Futures::makeFuture<QString>(std::invalid_argument("Invalid mipmap level"));
    }
    // The promise must exist before the task is queued, as generate() takes it out of the map when
    // it ends.
    auto future = levelPromise(key)->getFuture();
    generateAsync(assetPath, key, info.maxLevel);
    lock.unlock();
    return std::move(future).thenValue([this, key, level](unsigned int) { return levelPath(key, level); });
}

Futures::Future<QString> ServerMipmapHandler::levelPath(const PageKey& key, unsigned int level)
{
    // A file may be evicted between its generation and this lookup, for instance by the levels
    // written after it. That is reported as an error here; a new request generates it again.
    const QString path = m_cache.get(key.first, key.second, level);
    if (path.isNull())
        return Futures::makeFuture<QString>(std::runtime_error("Mipmap not found"));
    return Futures::makeFuture(path);
}

void ServerMipmapHandler::scanAsync(const QString& assetPath, const PageKey& key)
{
    // Each outcome ends in setSize() or setError(), which release the requests waiting for the
    // scan.
    addTask([this, assetPath, key] {
        const ScanResult result = scanAssetSync(assetPath, key.second);
        if (const auto* size = std::get_if<0>(&result))
            setSize(key, size->first, size->second);
        else
            setError(key, std::get<1>(result));
    });
}

void ServerMipmapHandler::generateAsync(const QString& assetPath, const PageKey& key, unsigned int maxLevel)
{
    addTask([this, assetPath, key, maxLevel] { generate(assetPath, key, maxLevel); });
}

ServerMipmapHandler::ScanResult ServerMipmapHandler::scanAssetSync(const QString& assetPath, unsigned int page) const
{
    QFile file(assetPath);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    {
        QImageReader reader(&file);
        if (reader.canRead()) {
            // The size comes from the image header, without decoding pixels. It is invalid, with
            // negative sides, when the format cannot tell.
            const QSize size = reader.size();
            if (size.width() < 0 || size.height() < 0)
                return QStringLiteral("Not supported");
            // Widened to 64 bits before multiplying, as the product of two int sides can overflow.
            if (int64_t(size.width()) * size.height() > m_pixelBudget)
                return QStringLiteral("Image is too large");
            return std::make_pair(size, 1u);
        }
    }
    file.close();
    const auto pageSize = m_pdfManager->pageSizeSync(assetPath, page);
    if (!pageSize.ok)
        return QStringLiteral("Not supported");
    float w = static_cast<float>(pageSize.width), h = static_cast<float>(pageSize.height);
    const float r = static_cast<float>(m_pdfResolution);
    // Fits the page into a square of m_pdfResolution, keeping its proportions. With 2000, a page
    // of 595x842 gives a width of 1413.3 and becomes 1413x2000; turned on its side it exceeds the
    // width and takes the last branch to 2000x1413. A page with a zero side becomes the full
    // square.
    if (w >= 0 && h >= 0) {
        if (w == 0 || h == 0) {
            w = h = r;
        } else if (const float fitted = r * w / h; fitted <= r) {
            w = fitted;
            h = r;
        } else {
            h = h * r / w;
            w = r;
        }
    }
    return std::make_pair(QSize(static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h))), pageSize.pages);
}

void ServerMipmapHandler::setSize(const PageKey& key, QSize size, unsigned int pages)
{
    const unsigned int maxLevel = maxLevelForSize(size);
    std::shared_ptr<InfoPromise> promise;
    MipmapInfo info{size, maxLevel, pages};
    {
        Locking::ScopedLock lock(m_mutex);
        promise = m_infoPromises.take(key);
        // The record may have been evicted or deleted while the scan ran, so it is created again
        // if needed.
        AssetData& data = *findOrCreate(key);
        data.info = info;
        data.error.clear();
        data.scanState = State::Done;
        if (data.generateState == State::Failed)
            data.generateState = State::NotStarted;
    }
    // Fulfilled outside the lock, because a continuation such as afterInfo() takes m_mutex.
    if (promise)
        promise->setValue(info);
}

void ServerMipmapHandler::setError(const PageKey& key, const QString& message)
{
    const QByteArray text = message.toUtf8();
    std::shared_ptr<InfoPromise> info;
    std::shared_ptr<LevelPromise> level;
    {
        Locking::ScopedLock lock(m_mutex);
        // Used for failed scans and failed generations alike. Level requests may be waiting while
        // the scan still runs, so both promises are taken and both states fail; after a failed
        // generation, requests for the info fail too.
        info = m_infoPromises.take(key);
        level = m_levelPromises.take(key);
        AssetData& data = *findOrCreate(key);
        data.error = text;
        data.scanState = State::Failed;
        data.generateState = State::Failed;
    }
    if (level)
        level->setException(std::runtime_error(text.toStdString()));
    if (info)
        info->setException(std::runtime_error(text.toStdString()));
}

void ServerMipmapHandler::generate(const QString& assetPath, const PageKey& key, unsigned int maxLevel)
{
    const auto& [hash, page] = key;
    QImage image;
    // The level whose pixels image holds, or -1 for none.
    int held = -1;
    // Level 0 of an image was written without decoding it to pixels: level 1 is decoded from the source.
    bool levelOneFromSource = false;
    for (unsigned int l = 0; l <= maxLevel; ++l) {
        const QString file = m_cache.absoluteFilename(hash, page, l);
        // After an eviction only the missing files are written. If level 2 alone is missing,
        // nothing is held in memory, so it is decoded from the file of level 1.
        if (QFile::exists(file))
            continue;
        if (l == 0) {
            if (const auto error = generatePreview(assetPath, page, file, image)) {
                setError(key, QStringLiteral("Failed to generate preview of the asset: ") + *error);
                return;
            }
            m_cache.set(hash, page, 0);
            // An image left null means that level 0 was copied or converted without decoding
            // pixels.
            if (!image.isNull())
                held = 0;
            else
                levelOneFromSource = true;
            continue;
        }
        QImage next;
        if (held != static_cast<int>(l) - 1) {
            // The level before is on disk only: decode it straight at this level's size.
            const QString previous =
                l == 1 && levelOneFromSource ? assetPath : m_cache.absoluteFilename(hash, page, l - 1);
            QImageReader reader(previous);
            const QSize size = reader.size();
            // Scaling while reading spares a full-size image in memory. The sides are halved
            // rounding down, as in maxLevelForSize(), so 1001x601 becomes 500x300, but never below
            // 1.
            if (size.isValid())
                reader.setScaledSize(QSize(std::max(1, size.width() / 2), std::max(1, size.height() / 2)));
            if (!size.isValid() || int64_t(size.width()) * size.height() > m_pixelBudget || !reader.read(&next)) {
                setError(key, QStringLiteral("Failed to open ") + previous);
                return;
            }
            QFile::remove(file);
            QFile::remove(file + QStringLiteral(".part"));
            if (!saveLevel(next, file)) {
                setError(key, QStringLiteral("Failed to save mipmap image"));
                return;
            }
        } else if (!resizeImage(image, next, file)) {
            setError(key, QStringLiteral("Failed to save mipmap image"));
            return;
        }
        // Registered at once, before the remaining levels exist; this may evict older files to
        // keep the budget.
        m_cache.set(hash, page, l);
        image = std::move(next);
        held = static_cast<int>(l);
    }
    std::shared_ptr<LevelPromise> promise;
    {
        Locking::ScopedLock lock(m_mutex);
        // Reached even when no file was missing, so the waiters get their answer in that case too.
        // They compare the value with their own level and then look up the path.
        promise = m_levelPromises.take(key);
        AssetData& data = *findOrCreate(key);
        if (data.scanState == State::Failed)
            return; // the waiters' promise is dropped: they fail with a broken promise
        data.error.clear();
        data.generateState = State::Done;
    }
    if (promise)
        promise->setValue(maxLevel);
}

// An empty result means success. The image may stay null then, which tells generate() that it has
// no pixels to shrink.
std::optional<QString> ServerMipmapHandler::generatePreview(const QString& assetPath, unsigned int page,
                                                            const QString& target, QImage& image) const
{
    QFile file(assetPath);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Failed to open %1: %2").arg(assetPath, file.errorString());
    {
        QImageReader reader(&file);
        if (reader.canRead())
            return generatePreviewImage(reader, assetPath, target, image);
    }
    // The reader above works on this file, so its scope ends before the file is closed. The PDF
    // manager gets the path instead.
    file.close();
    return generatePreviewPdf(assetPath, page, target, image);
}

std::optional<QString> ServerMipmapHandler::generatePreviewImage(QImageReader& reader, const QString& assetPath,
                                                                 const QString& target, QImage& image) const
{
    const QByteArray format = reader.format();
    // QFile::copy and QFile::rename both fail when their target exists, so leftovers have to go
    // first.
    QFile::remove(target);
    QFile::remove(target + QStringLiteral(".part"));
    const QSize size = reader.size();
    if (!size.isValid() || int64_t(size.width()) * size.height() > m_pixelBudget)
        return QStringLiteral("Image is too large");
    // The source is already in the target format, so its bytes become level 0 and image stays
    // null.
    if (format == "webp")
        return copyInto(assetPath, target);
    if (format == "jpeg" && size.width() <= kMaxWebpSide && size.height() <= kMaxWebpSide) {
        // Empty means that the JPEG does not suit the direct way and is decoded below. A false
        // inside means that writing failed, which is final.
        if (const auto saved = saveJpegAsWebp(assetPath, m_pixelBudget, target))
            return *saved ? std::nullopt : std::optional<QString>(QStringLiteral("Failed to save %1.part").arg(target));
    }
    if (!reader.read(&image))
        return QStringLiteral("Failed to decode %1: %2").arg(assetPath, reader.errorString());
    if (image.width() > kMaxWebpSide || image.height() > kMaxWebpSide) {
        // Too large for WebP: these formats are kept as they are, others are encoded anew. The
        // decoded image remains for level 1 in both cases.
        if (format == "png" || format == "jpeg" || format == "gif")
            return copyInto(assetPath, target);
        const bool saved = image.hasAlphaChannel() ? saveImage(image, target, "png", -1)
                                                   : saveImage(image, target, "jpg", 95);
        if (!saved)
            return QStringLiteral("Failed to save %1.part").arg(target);
        return std::nullopt;
    }
    if (!saveImage(image, target, "webp", 85))
        return QStringLiteral("Failed to save %1.part").arg(target);
    return std::nullopt;
}

std::optional<QString> ServerMipmapHandler::generatePreviewPdf(const QString& assetPath, unsigned int page,
                                                               const QString& target, QImage& image) const
{
    auto rendered =
        m_pdfManager->renderPageSync(assetPath, page, Zephrin::SizeT<int>(m_pdfResolution, m_pdfResolution), 0xFFFFFFFFu);
    if (!rendered.ok)
        return rendered.error;
    // The rendered pixels stay in image, so level 1 is shrunk from them instead of from the saved
    // WebP.
    image = std::move(rendered.image);
    if (!saveImage(image, target, "webp", 85))
        return QStringLiteral("Failed to save %1").arg(target);
    return std::nullopt;
}

bool ServerMipmapHandler::resizeImage(const QImage& source, QImage& target, const QString& file)
{
    // Halves with the same integer division as maxLevelForSize(), whose count stops before a side
    // of 1 would be halved to 0. The target keeps the pixels for the level after this one.
    target = source.scaled(source.width() / 2, source.height() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QFile::remove(file);
    QFile::remove(file + QStringLiteral(".part"));
    return saveLevel(target, file);
}

void ServerMipmapHandler::deleteAssets(const std::unordered_set<QByteArray>& publicHashes)
{
    std::vector<std::shared_ptr<InfoPromise>> infoWaiters;
    std::vector<std::shared_ptr<LevelPromise>> levelWaiters;
    {
        Locking::ScopedLock lock(m_mutex);
        for (const QByteArray& hash : publicHashes) {
            const PageKey first(hash, 0);
            // The record of page 0 tells how many pages to go through: 12 pages mean keys 0 to 11.
            // Without it, only page 0 is handled. take() hands over ownership, hence the
            // unique_ptr.
            std::unique_ptr<AssetData> record(m_assets.take(first));
            const unsigned int pages = record ? record->info.pages : 1;
            for (unsigned int p = 0; p < pages; ++p) {
                const PageKey key(hash, p);
                if (auto info = m_infoPromises.take(key))
                    infoWaiters.push_back(std::move(info));
                if (auto level = m_levelPromises.take(key))
                    levelWaiters.push_back(std::move(level));
                if (p >= 1)
                    m_assets.remove(key);
            }
        }
    }
    // The waiters were collected under the lock and fail only now, since their continuations may
    // call back into the handler.
    for (const auto& promise : infoWaiters)
        promise->setException(std::runtime_error("Asset deleted"));
    for (const auto& promise : levelWaiters)
        promise->setException(std::runtime_error("Asset deleted"));
    // Comes last and without m_mutex, as listing and deleting files can be slow.
    m_cache.deleteAssets(publicHashes);
}

} // namespace Korrin
