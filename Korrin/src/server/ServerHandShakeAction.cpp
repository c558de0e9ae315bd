#include "server/ServerHandShakeAction.h"

namespace Korrin {

ServerHandShakeAction::~ServerHandShakeAction() = default;

} // namespace Korrin
