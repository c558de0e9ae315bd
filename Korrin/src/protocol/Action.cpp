#include "protocol/Action.h"

namespace Korrin {

Action::~Action() = default;

} // namespace Korrin
