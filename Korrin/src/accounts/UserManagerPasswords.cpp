#include "accounts/UserManager.h"

#include "config/Settings.h"

#include <QChar>

#include <algorithm>

namespace Korrin {

namespace {

const char* const kContainsUserName = "Password may not contain username";
const char* const kNotComplex = "Password does not meet complexity requirements";
const char* const kUsedBefore = "Password has been used in the past";

struct CharacterCounts {
    int lower = 0;
    int upper = 0;
    int digits = 0;
    int others = 0;
};

void classify(QChar c, CharacterCounts& counts)
{
    const ushort u = c.unicode();
    if (u <= 0x7f) {
        if (u >= 'a' && u <= 'z')
            ++counts.lower;
        else if (u >= 'A' && u <= 'Z')
            ++counts.upper;
        else if (u >= '0' && u <= '9')
            ++counts.digits;
        else
            ++counts.others;
        return;
    }
    if (c.isSurrogate())
        ++counts.others;
    else if (c.category() == QChar::Letter_Lowercase)
        ++counts.lower;
    else if (c.category() == QChar::Letter_Uppercase)
        ++counts.upper;
    else if (c.isNumber())
        ++counts.digits;
    else
        ++counts.others;
}

// A code unit's Latin-1 value as a signed 8-bit number; 0 above U+00FF.
int latin1Value(QChar c)
{
    return c.unicode() <= 0xff ? int(static_cast<signed char>(c.unicode())) : 0;
}

struct Runs {
    int repeats = 0;
    int ascending = 0;
    int descending = 0;
};

Runs longestRuns(const QString& password)
{
    Runs longest;
    Runs current;
    for (int i = 1; i < password.size(); ++i) {
        const QChar previous = password.at(i - 1);
        const QChar c = password.at(i);
        if (c == previous) {
            ++current.repeats;
            current.ascending = current.descending = 0;
        } else if (previous.unicode() > 0xff && c.unicode() > 0xff) {
            current = Runs();
        } else if (latin1Value(c) == latin1Value(previous) + 1) {
            ++current.ascending;
            current.repeats = current.descending = 0;
        } else if (latin1Value(c) == latin1Value(previous) - 1) {
            ++current.descending;
            current.repeats = current.ascending = 0;
        } else {
            current = Runs();
        }
        longest.repeats = std::max(longest.repeats, current.repeats);
        longest.ascending = std::max(longest.ascending, current.ascending);
        longest.descending = std::max(longest.descending, current.descending);
    }
    return longest;
}

} // namespace

UserManager::PasswordCheck UserManager::isPasswordComplex(const PasswordComplexity& policy, const QString& password,
                                                          const QString& userName)
{
    if (policy.excludeUsername && !userName.isEmpty() && password.contains(userName, Qt::CaseInsensitive))
        return {QString::fromLatin1(kContainsUserName)};
    if (password.size() < policy.minLength)
        return {QString::fromLatin1(kNotComplex)};
    CharacterCounts counts;
    for (QChar c : password)
        classify(c, counts);
    const Runs runs = longestRuns(password);
    const bool complex = counts.lower >= policy.minLowercase && counts.upper >= policy.minUppercase &&
                         counts.digits >= policy.minNumeric && counts.others >= policy.minSymbol &&
                         (policy.maxRepeats == 0 || runs.repeats < policy.maxRepeats) &&
                         (policy.maxSequence == 0 ||
                          (runs.ascending < policy.maxSequence && runs.descending < policy.maxSequence));
    return complex ? PasswordCheck() : PasswordCheck{QString::fromLatin1(kNotComplex)};
}

UserManager::PasswordCheck UserManager::isPasswordComplex(const Settings& settings, const User& user,
                                                          int actingUserId, const QString& password)
{
    if (actingUserId == systemUser().id)
        return {};
    const int historyCount = settings.passwordHistoryCount();
    if (historyCount > 0 && actingUserId == user.id) {
        if (user.password.passwordMatches(password))
            return {QString::fromLatin1(kUsedBefore)};
        int checked = 0;
        for (auto it = user.passwordHistory.crbegin(); it != user.passwordHistory.crend() && checked < historyCount - 1;
             ++it, ++checked) {
            ServerDocumentPassword earlier;
            earlier.set(*it);
            if (earlier.passwordMatches(password))
                return {QString::fromLatin1(kUsedBefore)};
        }
    }
    return isPasswordComplex(settings.passwordComplexity(), password, user.email);
}

} // namespace Korrin
