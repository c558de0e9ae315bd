/*
 * Joins chunks in one buffer, so a line split across calls reaches the callback whole, as a view
 * into that buffer.
 */
#include "reverse_proxy/NdjsonParser.h"

namespace Gantry {

void ndjsonParser::feed(std::string_view chunk)
{
    m_buffer.append(chunk);
    size_t start = 0;
    for (size_t lf = m_buffer.find('\n'); lf != std::string::npos; lf = m_buffer.find('\n', start)) {
        std::string_view line(m_buffer.data() + start, lf - start);
        start = lf + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const size_t b = line.find_first_not_of(" \t\r\n\v\f");
        if (b == std::string_view::npos)
            continue;
        line = line.substr(b, line.find_last_not_of(" \t\r\n\v\f") - b + 1);
        m_onLine(line);
    }
    // Erased only after the loop, since the views point into the buffer; "a\nb" leaves "b".
    m_buffer.erase(0, start);
}

} // namespace Gantry
