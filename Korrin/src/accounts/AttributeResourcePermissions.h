#pragma once

#include "accounts/ResourcePermissions.h"
#include "ostrel/Attribute.h"

#include <QByteArray>

#include <cstdint>

namespace Brisko {
class BundleReaderCore;
class BundleWriterCore;
class TypeRegistry;
} // namespace Brisko

namespace Korrin {

// A node attribute holding one permission set; it travels as "permission-overrides" of the
// server-index nodes. Binary form: flag, user count, group count, then (id, level) pairs in
// ascending id order, all 32-bit little-endian; depths are not carried. Owned by its node's thread.
class AttributeResourcePermissions : public Ostrel::Attribute {
public:
    static constexpr uint32_t kTypeId = 0xFFFFFF;

    AttributeResourcePermissions(Ostrel::Node* host, const QByteArray& name);
    ~AttributeResourcePermissions() override;

    Ostrel::ArchiveElement serialize(Ostrel::Archive& archive) const override;
    bool deserialize(const Ostrel::ArchiveElement& element) override;
    QString asString(bool* ok = nullptr, Layer layer = CURRENT_VALUE) const override;
    QByteArray type() const override;

    // Replaces the value and notifies, only when it differs.
    void setValue(const ResourcePermissions& value);
    const ResourcePermissions& value() const { return m_value; }

    void write(Brisko::BundleWriterCore& writer) const;
    // Decodes a value and sets it; throws std::out_of_range for short input and std::invalid_argument
    // for a level outside 0..4, keeping the old value.
    void read(Brisko::BundleReaderCore& reader);
    QByteArray serializedValue() const;

    static void registerType(Brisko::TypeRegistry& registry);

private:
    ResourcePermissions m_value;
};

} // namespace Korrin
