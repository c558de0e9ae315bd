// Hands arbitrary files to the mipmap handler as uploaded assets: the image header scan with its pixel
// budget, image decoding and the PDF reader, then every level. Any crash or sanitizer report is a finding;
// failures with a text are expected.

#include "assets/AssetStorage.h"
#include "assets/ServerMipmapHandler.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

namespace {

struct Fixture {
    Fixture() : handler(dir.filePath(QStringLiteral("mipmaps")), 64 * 1048576, 256, {}, int64_t(1) << 22) {}
    QTemporaryDir dir;
    Korrin::ServerMipmapHandler handler;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_mipmap_image";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv); // image plug-ins are found through the application
    // Kept until the process ends: its destructor would otherwise race the pool's own static teardown.
    static Fixture& fixture = *new Fixture;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString path = fixture.dir.filePath(QStringLiteral("asset"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(bytes);
    }
    const QByteArray hash = Korrin::AssetStorage::publicHash(Korrin::AssetStorage::privateHashData(bytes));
    try {
        const auto info = fixture.handler.mipmapInfo(path, hash, 0).get();
        fixture.handler.mipmapLevel(path, hash, 0, info.maxLevel).get();
    } catch (const std::exception&) {
    }
    fixture.handler.deleteAssets({hash});
    return 0;
}
