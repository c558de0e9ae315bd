// Feeds arbitrary server bytes, in chunks sized by the first input byte, to the SMTP reply parser.
#include "postwick/SmtpReplyParser_p.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t chunk = size_t(data[0] % 16) + 1;
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    Email::SmtpReplyParser parser;
    for (size_t offset = 0; offset < size - 1; offset += chunk) {
        const size_t length = offset + chunk < size - 1 ? chunk : size - 1 - offset;
        parser.append(QByteArray(bytes + offset, int(length)));
        while (std::optional<Email::SmtpReply> reply = parser.takeReply()) {
            // Every reply taken carries a code from 200 to 599 and at least one line.
            if (reply->code < 200 || reply->code > 599 || reply->lines.isEmpty())
                abort();
        }
    }
    return 0;
}
