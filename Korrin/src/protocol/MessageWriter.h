#pragma once

#include "protocol/MessageType.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"

namespace Korrin {

class MessageStatistics;

// Appends messages to one bundle. Owns neither the bundle nor the statistics. A channel may keep one writer
// and clear the bundle before composing each outgoing bundle.
class MessageWriter
{
public:
    MessageWriter(Brisko::BundleCore& bundle, MessageStatistics* statistics, unsigned int protocolVersion);

    // Counts the identifier as sent, then appends it as 4 little-endian bytes.
    void writeMessageType(MessageType type);

    Brisko::BundleWriterCore& bundleWriter() { return m_writer; }
    Brisko::BundleCore& bundle() const { return m_writer.bundle(); }
    MessageStatistics* statistics() const { return m_statistics; }
    unsigned int protocolVersion() const { return m_protocolVersion; }
    void setProtocolVersion(unsigned int version) { m_protocolVersion = version; }

private:
    Brisko::BundleWriterCore m_writer;
    MessageStatistics* m_statistics;
    unsigned int m_protocolVersion;
};

} // namespace Korrin
