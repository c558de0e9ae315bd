#include "core/Uuid.h"

#include <QUuid>
#include <QtEndian>

#include <cstring>
#include <random>
#include <stdexcept>

namespace Korrin {

namespace {

std::random_device& threadRandomDevice()
{
    thread_local std::random_device device("default");
    return device;
}

} // namespace

QByteArray generateUuid()
{
    std::random_device& device = threadRandomDevice();
    // Four draws of 32 bits each, instead of one draw per byte: each draw may be a system call.
    uchar bytes[16];
    for (int i = 0; i < 16; i += 4)
        qToLittleEndian<quint32>(static_cast<quint32>(device()), bytes + i);

    // Version 4 in the top bits of the third field, RFC 4122 variant in byte 8.
    quint16 third = qFromLittleEndian<quint16>(bytes + 6);
    third = static_cast<quint16>((third & 0x0FFF) | 0x4000);
    bytes[8] = static_cast<uchar>((bytes[8] & 0x3F) | 0x80);

    const QUuid uuid(qFromLittleEndian<quint32>(bytes), qFromLittleEndian<quint16>(bytes + 4), third,
                     bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return uuid.toByteArray(QUuid::WithoutBraces);
}

void checkForCorruption(const QByteArray& bytes)
{
    if (std::strlen(bytes.constData()) != static_cast<std::size_t>(bytes.size()))
        throw std::invalid_argument("checkForCorruption # string size does not match");
}

} // namespace Korrin
