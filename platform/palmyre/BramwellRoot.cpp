#include "palmyre/BramwellRoot.h"

#include "ferrow/PlatformUtils.h"

#include <QDir>
#include <QFileInfo>

namespace Palmyre {

QString bramwellRoot()
{
    QDir dir = QFileInfo(Ferrow::PlatformUtils::libraryFilePath()).absoluteDir();
    dir.cdUp();
    return dir.absolutePath();
}

} // namespace Palmyre
