#pragma once

#include "protocol/MessageWriter.h"

#include "brisko/BundleCore.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {
class MessageObject;
}

namespace TestSupport {

// One bundle of client messages, appended in order and written as the client's protocol version writes them.
class ClientBundle
{
public:
    ClientBundle();
    // A copy writes on to its own bundle.
    ClientBundle(const ClientBundle& other);
    ClientBundle& operator=(const ClientBundle&) = delete;

    ClientBundle& operator<<(const Korrin::MessageObject& message);
    // A bare type identifier, for bundles cut inside a message or naming no known message.
    ClientBundle& rawType(uint32_t type);
    QByteArray bytes() const { return m_bundle.bytes(); }

private:
    Brisko::BundleCore m_bundle;
    Korrin::MessageWriter m_writer;
};

} // namespace TestSupport
