#pragma once

#include "accounts/Permission.h"
#include "core/DocumentPasswordType.h"

namespace Korrin {

// Which password of a protected document a request is checked against: copy, view content and view
// settings take the type the client stated, every other action the main password.
DocumentPasswordType gatedPasswordType(DocumentAction action, DocumentPasswordType stated);

} // namespace Korrin
