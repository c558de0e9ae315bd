#pragma once

#include <QString>

namespace Korrin {

// True when the whole text is a valid e-mail address by the HTML standard's pattern.
bool isValidEmail(const QString& text);

} // namespace Korrin
