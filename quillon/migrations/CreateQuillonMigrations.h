#pragma once

namespace Quillon {

// Registers the JSON migration list of canvases ("qv-brevia", versions 1 to 33) with the process's
// registry. The library holds its one instance, built while the library loads.
class CreateQuillonMigrations
{
public:
    CreateQuillonMigrations();
};

} // namespace Quillon
