#pragma once

#include <QString>

#include <cstdint>
#include <exception>

namespace Korrin {

// An error of one video stream, exchanged between client and server in message 604. The text is in
// message(); what() of the exception base gives no text of its own.
class VideoStreamException : public std::exception
{
public:
    enum ErrorSeverity : uint32_t {
        WARNING = 0, // the stream goes on; the receiver is told
        FATAL = 1,   // the stream ends; its creator or receiver is stopped
    };

    VideoStreamException(ErrorSeverity severity, const QString& message, uint32_t code);

    // WARNING for 0, FATAL for 1; any other value throws std::invalid_argument.
    static ErrorSeverity uintToSeverity(uint32_t value);

    ErrorSeverity severity() const { return m_severity; }
    const QString& message() const { return m_message; }
    // The number of the frame request the error answers, 0 when none.
    uint32_t code() const { return m_code; }

private:
    ErrorSeverity m_severity;
    QString m_message;
    uint32_t m_code;
};

} // namespace Korrin
