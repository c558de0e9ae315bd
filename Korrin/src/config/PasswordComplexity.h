#pragma once

namespace Korrin {

// The password rules of the "password-security" section as one record; the account services apply them.
struct PasswordComplexity {
    int minLength = 8;
    int minLowercase = 0;
    int minUppercase = 0;
    int minNumeric = 0;
    int minSymbol = 0;
    int maxRepeats = 0;
    int maxSequence = 0;
    bool excludeUsername = true;

    friend bool operator==(const PasswordComplexity&, const PasswordComplexity&) = default;
};

} // namespace Korrin
