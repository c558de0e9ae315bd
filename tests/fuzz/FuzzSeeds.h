#pragma once

// The seed corpora of the fuzz targets are written by the targets themselves:
// BREVIA_FUZZ_WRITE_SEEDS=<dir> <target> -runs=0 writes them into <dir> and exits.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdlib>

namespace FuzzSeeds {

inline void writeWhenAsked(void (*write)(const QString& dir))
{
    const QByteArray dir = qgetenv("BREVIA_FUZZ_WRITE_SEEDS");
    if (!dir.isEmpty()) {
        write(QString::fromLocal8Bit(dir));
        std::exit(0);
    }
}

// Writes each (name, bytes) seed as a file of that name into dir, which it creates.
inline void writeFiles(const QString& dir, const QList<QPair<QString, QByteArray>>& seeds)
{
    QDir().mkpath(dir);
    for (const auto& [name, bytes] : seeds) {
        QFile file(dir + QLatin1Char('/') + name);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
}

} // namespace FuzzSeeds
