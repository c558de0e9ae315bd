/*
 * Builds the exception and converts a received severity number into the enum.
 */
#include "video/VideoStreamException.h"

#include <stdexcept>

namespace Korrin {

VideoStreamException::VideoStreamException(ErrorSeverity severity, const QString& message, uint32_t code)
    : m_severity(severity)
    , m_message(message)
    , m_code(code)
{
}

VideoStreamException::ErrorSeverity VideoStreamException::uintToSeverity(uint32_t value)
{
    switch (value) {
    case WARNING:
        return WARNING;
    case FATAL:
        return FATAL;
    // A number such as 2 is refused here instead of being cast to an undefined severity.
    default:
        throw std::invalid_argument("VideoStreamException::uintToSeverity failed");
    }
}

} // namespace Korrin
