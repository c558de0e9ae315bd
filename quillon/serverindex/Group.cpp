/*
 * Constructs group elements with host and attribute changes flagged as ignored.
 */
#include "quillon/serverindex/Group.h"

namespace Quillon {

Group::Group()
{
    setFlags(FLAG_IGNORE_HOST_CHANGES | FLAG_IGNORE_ATTRIBUTE_CHANGES);
}

Group::~Group() = default;

} // namespace Quillon
