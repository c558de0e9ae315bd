#pragma once

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "brisko/TypeRegistry.h"
#include "brisko/ValueTypeId.h"
#include "ostrel/AttributeT.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace Korrin {

// Reads serialised asset values into one scratch attribute, whose text is the asset id in
// hexadecimal; one reader serves a whole scan.
class JSONAssetValueReader {
public:
    JSONAssetValueReader() : m_reader(m_registry.createDeserializer(Brisko::ValueTypeId::Asset, &m_attribute)) {}

    // The asset id bytes; nothing when the value is malformed.
    std::optional<QByteArray> read(const QByteArray& valueBytes)
    {
        if (!m_reader)
            return std::nullopt;
        try {
            const Brisko::BundleCore bundle(valueBytes);
            Brisko::BundleReaderCore reader(bundle);
            m_reader(reader);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        return QByteArray::fromHex(m_attribute.value().toLatin1());
    }

private:
    Brisko::TypeRegistry m_registry;
    Ostrel::AttributeT<QString> m_attribute{nullptr, "asset"};
    Brisko::TypeRegistry::Reader m_reader;
};

} // namespace Korrin
