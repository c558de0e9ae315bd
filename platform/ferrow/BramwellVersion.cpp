/*
 * Composes the version text at run time, because qVersion() reports the loaded Qt while
 * QT_VERSION_STR is fixed at compile time.
 */
#include "ferrow/BramwellVersion.h"

#include <QtGlobal>

namespace Ferrow {

namespace {
constexpr const char* kVersion = "1.0.0";
}

QByteArray bramwellVersionString(VersionForm form)
{
    if (form == VersionForm::Short)
        return kVersion;
    return QByteArray("Bramwell platform ") + kVersion + " (Qt " + qVersion() + ", built with Qt " QT_VERSION_STR ")";
}

} // namespace Ferrow
