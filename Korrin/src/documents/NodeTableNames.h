#pragma once

#include <QByteArray>

namespace Korrin {

// Turns a plural node table name into its singular node type name, in place: a last "_" word
// "canvases" or "indexes" becomes "canvas" or "index"; otherwise one final "s" is dropped.
void depluralize(QByteArray& tableName);

} // namespace Korrin
