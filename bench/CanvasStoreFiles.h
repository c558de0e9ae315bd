#pragma once

// A JSON store of many canvases and their asset files written straight to disk for the backup benchmarks:
// one canvas is written by the store itself (a root, a background showing an asset, 20 plain nodes) and
// copied under other ids, each copy showing an asset of its own.
#include "config/Settings.h"

#include <QByteArray>
#include <QString>

namespace CanvasStoreFiles {

// The id of the i-th canvas.
QByteArray documentId(int i);

// Writes `documents` canvases into root/store (with an account database beside them) and `assets` asset
// files of assetBytes each into root/assets, canvas i showing asset i % assets. Returns the settings of a
// JSON-store server on them, the backup root in root/backups.
Korrin::Settings write(const QString& root, int documents, int assets, int assetBytes);

} // namespace CanvasStoreFiles
