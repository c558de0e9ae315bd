/*
 * Places the defaulted destructor of LoggedInConnection in this one translation unit.
 */
#include "server/LoggedInConnection.h"

namespace Korrin {

LoggedInConnection::~LoggedInConnection() = default;

} // namespace Korrin
