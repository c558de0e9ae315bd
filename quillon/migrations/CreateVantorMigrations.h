#pragma once

namespace Quillon {

// Registers the JSON migration list of code-action maps ("vantor-action", versions 1 to 4) with the
// process's registry. The library holds its one instance, built while the library loads.
class CreateVantorMigrations
{
public:
    CreateVantorMigrations();
};

} // namespace Quillon
