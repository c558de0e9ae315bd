#pragma once

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace TestSupport {

// A value as the serializer writes it: the bytes of an attribute value that a test sends or expects.
template <typename T>
QByteArray valueBytes(const T& value)
{
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    writer.write(value);
    return bundle.bytes();
}

inline QByteArray textBytes(const QString& value)
{
    return valueBytes(value);
}

inline QByteArray int32Bytes(int32_t value)
{
    return valueBytes(value);
}

} // namespace TestSupport
