/*
 * Reads type identifiers from a bundle and tallies them when statistics are given.
 */
#include "protocol/MessageReader.h"

#include "protocol/MessageStatistics.h"

namespace Korrin {

MessageReader::MessageReader(const Brisko::BundleCore& bundle, MessageStatistics* statistics,
                             unsigned int protocolVersion)
    : m_reader(bundle)
    , m_statistics(statistics)
    , m_protocolVersion(protocolVersion)
{
}

MessageType MessageReader::readMessageType()
{
    // Reading comes before counting, so a bundle too short for an identifier throws without being
    // counted.
    const auto type = static_cast<MessageType>(m_reader.readUInt32());
    if (m_statistics)
        m_statistics->incrementReceivedMessageCount(type);
    return type;
}

} // namespace Korrin
