/*
 * Builds the interaction element with the flag that ignores host changes.
 */
#include "quillon/documents/Interaction.h"

namespace Quillon {

Interaction::Interaction() : CanvasElement(Korrin::Element::FLAG_IGNORE_HOST_CHANGES)
{
}

Interaction::~Interaction() = default;

} // namespace Quillon
