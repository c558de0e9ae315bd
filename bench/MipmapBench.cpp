// Level 0 of a 24-megapixel JPEG asset (6000 x 4000): the time until its file is in the cache and the
// peak resident memory. Each run is a child process of its own, so that its peak is not the one of making
// the test image here. Run as: MipmapBench [runs]
#include "assets/AssetStorage.h"
#include "assets/ServerMipmapHandler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <cstdio>

static long peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// One run in a fresh process: level 0 of the JPEG at path, then every level.
static int runOnce(const QString& path, const QString& cacheDir, int run)
{
    const long baseline = peakRssMb();
    Korrin::ServerMipmapHandler handler(cacheDir, 1024ull * 1048576, 2048, {});
    const QByteArray hash = Korrin::AssetStorage::publicHash(QByteArray::number(run).repeated(32).left(32));
    QElapsedTimer timer;
    timer.start();
    handler.mipmapInfo(path, hash, 0).get();
    const qint64 scan = timer.elapsed();
    // Level 0 alone: the generation writes every level, so the time of level 0 is measured by its file.
    auto future = handler.mipmapLevel(path, hash, 0, 0);
    const QString level0 = handler.cache().absoluteFilename(hash, 0, 0);
    while (!QFile::exists(level0))
        QThread::msleep(1);
    const qint64 first = timer.elapsed();
    const long peakLevel0 = peakRssMb();
    std::move(future).get();
    // The scan of a fresh process includes loading Qt's image plug-ins once.
    std::printf("run %d: scan %lld ms, level 0 %lld ms after it (%lld ms with it), all levels %lld ms; peak RSS %ld MB "
                "at start, %ld MB at level 0, %ld MB at the end\n",
                run, static_cast<long long>(scan), static_cast<long long>(first - scan), static_cast<long long>(first),
                static_cast<long long>(timer.elapsed()), baseline, peakLevel0, peakRssMb());
    return 0;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 5 && qstrcmp(argv[1], "--run") == 0)
        return runOnce(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), atoi(argv[4]));
    const int runs = argc > 1 ? atoi(argv[1]) : 3;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    {
        QImage image(6000, 4000, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 6000, 4000);
        gradient.setColorAt(0, Qt::darkBlue);
        gradient.setColorAt(0.5, Qt::yellow);
        gradient.setColorAt(1, Qt::darkRed);
        painter.fillRect(image.rect(), gradient);
        for (int i = 0; i < 400; ++i)
            painter.fillRect((i * 7919) % 5900, (i * 104729) % 3900, 100, 100, QColor::fromHsv(i % 360, 200, 220));
        painter.end();
        image.save(path, "jpg", 90);
    }
    std::printf("24 MP JPEG of %lld bytes\n", static_cast<long long>(QFile(path).size()));
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--run"), path, dir.filePath(QStringLiteral("mipmaps%1").arg(run)), QString::number(run)});
        if (!child.waitForFinished(120000) || child.exitCode() != 0)
            return 1;
    }
    return 0;
}
