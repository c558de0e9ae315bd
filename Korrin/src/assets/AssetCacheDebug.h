#pragma once

#include <QByteArray>

namespace Korrin {

// The qualified name out of a full function signature ("void Ns::Class::op(int)" gives "Ns::Class::op").
QByteArray assetCacheFunctionName(const char* function);
// Debug line "<qualified name> # <message>" on the trace module "AssetCache"; callers pass Q_FUNC_INFO.
void assetCacheDebug(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace Korrin
