/*
 * Builds a workspace element that ignores changes of its host.
 */
#include "quillon/documents/Workspace.h"

namespace Quillon {

Workspace::Workspace()
{
    setFlags(Korrin::Element::FLAG_IGNORE_HOST_CHANGES);
}

Workspace::~Workspace() = default;

} // namespace Quillon
