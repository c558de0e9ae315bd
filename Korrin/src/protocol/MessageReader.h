#pragma once

#include "protocol/MessageType.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"

#include <cstdint>

namespace Korrin {

class MessageStatistics;

// Walks the messages of one received bundle. Owns neither the bundle nor the statistics; the bundle must
// outlive the reader. Messages read their fields through bundleReader() and pick version-dependent fields
// by protocolVersion().
class MessageReader
{
public:
    MessageReader(const Brisko::BundleCore& bundle, MessageStatistics* statistics, unsigned int protocolVersion);

    // Reads the next 4-byte identifier (any value) and counts it as received.
    // Throws std::out_of_range "BundleReader::read # tried to read past the end" when fewer than 4 bytes are left.
    MessageType readMessageType();

    Brisko::BundleReaderCore& bundleReader() { return m_reader; }
    MessageStatistics* statistics() const { return m_statistics; }
    unsigned int protocolVersion() const { return m_protocolVersion; }
    // A channel whose protocol is chosen mid-bundle reads the following messages with the new version.
    void setProtocolVersion(unsigned int version) { m_protocolVersion = version; }

    uint32_t offset() const { return m_reader.offset(); }
    bool atEnd() const { return m_reader.atEnd(); }

private:
    Brisko::BundleReaderCore m_reader;
    MessageStatistics* m_statistics;
    unsigned int m_protocolVersion;
};

} // namespace Korrin
