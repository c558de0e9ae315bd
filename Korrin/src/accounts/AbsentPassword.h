#pragma once

#include <QString>

namespace Korrin {

// The check of a login that has no stored password to check, an unknown address or an account
// without one: it spends the time of ServerDocumentPassword::passwordMatches at the cost of new
// passwords, against a password nobody knows, so that the answer's time tells nothing. Any thread.
class AbsentPassword {
public:
    // Always false.
    static bool matches(const QString& text);
};

} // namespace Korrin
