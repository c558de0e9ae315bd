#include "sync/LoggedInConnection.h"

namespace Korrin {

LoggedInConnection::~LoggedInConnection() = default;

} // namespace Korrin
