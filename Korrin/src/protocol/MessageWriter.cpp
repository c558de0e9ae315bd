/*
 * Starts each message in a bundle with its type identifier.
 */
#include "protocol/MessageWriter.h"

#include "protocol/MessageStatistics.h"

namespace Korrin {

MessageWriter::MessageWriter(Brisko::BundleCore& bundle, MessageStatistics* statistics, unsigned int protocolVersion)
    : m_writer(bundle)
    , m_statistics(statistics)
    , m_protocolVersion(protocolVersion)
{
}

void MessageWriter::writeMessageType(MessageType type)
{
    // Counted before the write, so a write that throws has still been counted; null statistics
    // skip the count.
    if (m_statistics)
        m_statistics->incrementSentMessageCount(type);
    m_writer.write(static_cast<uint32_t>(type));
}

} // namespace Korrin
