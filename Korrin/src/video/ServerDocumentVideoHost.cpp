/*
 * Defines the interface's virtual destructor out of line, in one place.
 */
#include "video/ServerDocumentVideoHost.h"

namespace Korrin {

ServerDocumentVideoHost::~ServerDocumentVideoHost() = default;

} // namespace Korrin
