#pragma once

#include <QString>

namespace Brevia {

// Copies the installation's configuration template to the path, making its folder. The template is
// "Examples/qv-brevia-server.ini.example" in the installation directory (the parent of the folder of
// the platform's libraries), else "Documentation/examples/qv-brevia-server.ini.example" there.
// Throws std::runtime_error with the message to log.
void createConfigFromTemplate(const QString& configPath);

} // namespace Brevia
