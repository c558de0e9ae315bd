#pragma once

#include <QByteArray>

namespace Ferrow {

// The forms of the platform's version text: Long names the platform, its version and the Qt it runs on
// and was built with; Short is the dotted version alone.
enum class VersionForm { Long, Short };

// The version text of this platform layer, for the logs and the version output of its programs.
QByteArray bramwellVersionString(VersionForm form = VersionForm::Long);

} // namespace Ferrow
