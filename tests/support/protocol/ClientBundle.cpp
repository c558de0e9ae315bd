#include "support/protocol/ClientBundle.h"

#include "protocol/MessageObject.h"
#include "protocol/MessageType.h"
#include "protocol/ProtocolVersion.h"

namespace TestSupport {

ClientBundle::ClientBundle() : m_writer(m_bundle, nullptr, Korrin::kProtocol_3_2_0) {}

ClientBundle::ClientBundle(const ClientBundle& other)
    : m_bundle(other.m_bundle), m_writer(m_bundle, nullptr, Korrin::kProtocol_3_2_0)
{
}

ClientBundle& ClientBundle::operator<<(const Korrin::MessageObject& message)
{
    message.write(m_writer);
    return *this;
}

ClientBundle& ClientBundle::rawType(uint32_t type)
{
    m_writer.writeMessageType(static_cast<Korrin::MessageType>(type));
    return *this;
}

} // namespace TestSupport
