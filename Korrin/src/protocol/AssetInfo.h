#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace Korrin {

// One asset that an exported document refers to.
struct AssetInfo
{
    QByteArray hash; // the asset's private hash, raw bytes
    uint64_t size = 0;
    QString fileName; // the name the file had when it was uploaded

    bool operator==(const AssetInfo& other) const = default;
};

} // namespace Korrin
