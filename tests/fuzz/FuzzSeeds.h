#pragma once

// The seed corpora of the fuzz targets are written by the targets themselves:
// BREVIA_FUZZ_WRITE_SEEDS=<dir> <target> -runs=0 writes them into <dir> and exits.

#include <QByteArray>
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

} // namespace FuzzSeeds
