#pragma once

#include "protocol/AssetInfo.h"

#include <QByteArray>
#include <QList>

namespace Korrin {

// A whole document as data: the compressed document-info and node JSON texts and the assets it
// references. Empty texts and no assets for a document without nodes.
struct DocumentJSON
{
    QByteArray info;
    QByteArray nodes;
    QList<AssetInfo> assets;

    bool isEmpty() const { return info.isEmpty() && nodes.isEmpty() && assets.isEmpty(); }
};

} // namespace Korrin
