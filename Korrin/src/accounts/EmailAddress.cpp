#include "accounts/EmailAddress.h"

#include <QRegularExpression>

namespace Korrin {

bool isValidEmail(const QString& text)
{
    // Compiled once per thread: a QRegularExpression is not shared between threads.
    thread_local const QRegularExpression pattern(QStringLiteral(
        R"(^[a-zA-Z0-9.!#$%&'*+\/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$)"));
    // "$" also matches before a final line break; the match must cover the whole text.
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() && match.capturedLength() == text.size();
}

} // namespace Korrin
