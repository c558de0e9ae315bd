/*
 * Carries one permission set across the bundle format as a node attribute. Writing emits a head of
 * three integers followed by the user and then the group entries; reading decodes the same layout
 * into a fresh value and passes it to setValue, which notifies only on a real change. registerType
 * hooks both directions into the type registry, and serializedValue runs the same writer into a
 * local bundle.
 */
#include "accounts/AttributeResourcePermissions.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "ostrel/ArchiveElement.h"

#include <stdexcept>

namespace Korrin {

namespace {

// QMap iterates by ascending key, which gives the id order of the binary form, so equal maps
// produce equal bytes.
void writeEntries(Brisko::BundleWriterCore& writer, const QMap<int32_t, AccessControlList::PermissionWithDepth>& entries)
{
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        writer.write(int32_t(it.key()));
        writer.write(int32_t(it->permission));
    }
}

// Reads count entries; the first entry of an id wins.
void readEntries(Brisko::BundleReaderCore& reader, uint32_t count,
                 QMap<int32_t, AccessControlList::PermissionWithDepth>& entries)
{
    // Nothing is reserved for count, which comes from the input: a count larger than the data ends
    // in the reader's exception.
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t id = reader.readInt32();
        const int32_t level = reader.readInt32();
        // Checked before the cast, so no value outside None..Nobody becomes a Permission.
        if (level < int32_t(Permission::None) || level > int32_t(Permission::Nobody))
            throw std::invalid_argument("Failed to parse AttributeResourcePermissions");
        if (!entries.contains(id))
            entries.insert(id, AccessControlList::PermissionWithDepth(Permission(level)));
    }
}

} // namespace

AttributeResourcePermissions::AttributeResourcePermissions(Ostrel::Node* host, const QByteArray& name)
    : Ostrel::Attribute(host, name)
{
}

AttributeResourcePermissions::~AttributeResourcePermissions() = default;

Ostrel::ArchiveElement AttributeResourcePermissions::serialize(Ostrel::Archive&) const
{
    return Ostrel::ArchiveElement();
}

bool AttributeResourcePermissions::deserialize(const Ostrel::ArchiveElement&)
{
    // Reports failure for every element and leaves m_value as it was.
    return false;
}

QString AttributeResourcePermissions::asString(bool* ok, Layer) const
{
    if (ok)
        *ok = true;
    return toString(m_value);
}

QByteArray AttributeResourcePermissions::type() const
{
    return QByteArrayLiteral("permissions");
}

void AttributeResourcePermissions::setValue(const ResourcePermissions& value)
{
    // The address test spares a full comparison when the attribute is given its own value.
    if (&value == &m_value || value == m_value)
        return;
    m_value = value;
    emitChange();
}

void AttributeResourcePermissions::write(Brisko::BundleWriterCore& writer) const
{
    writer.write(int32_t(m_value.editorsCanShare ? 1 : 0));
    writer.write(int32_t(m_value.userPermissions.size()));
    writer.write(int32_t(m_value.groupPermissions.size()));
    writeEntries(writer, m_value.userPermissions);
    writeEntries(writer, m_value.groupPermissions);
}

void AttributeResourcePermissions::read(Brisko::BundleReaderCore& reader)
{
    // Decoding fills a local, so an exception halfway through leaves m_value untouched and sends
    // no notification.
    ResourcePermissions value;
    value.editorsCanShare = reader.readInt32() != 0;
    // Both counts stand before the first entry, so they must be read before either list.
    const uint32_t users = reader.readUInt32();
    const uint32_t groups = reader.readUInt32();
    readEntries(reader, users, value.userPermissions);
    readEntries(reader, groups, value.groupPermissions);
    setValue(value);
}

QByteArray AttributeResourcePermissions::serializedValue() const
{
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    write(writer);
    return bundle.bytes();
}

void AttributeResourcePermissions::registerType(Brisko::TypeRegistry& registry)
{
    registry.registerCustomType<AttributeResourcePermissions>(
        kTypeId,
        [](const Ostrel::Attribute* attribute, uint32_t& typeId, uint32_t& extra) -> Brisko::TypeRegistry::Writer {
            typeId = kTypeId;
            extra = 0;
            const auto* permissions = static_cast<const AttributeResourcePermissions*>(attribute);
            // The writer holds a bare pointer, so the attribute must outlive it.
            return [permissions](Brisko::BundleWriterCore& writer) { permissions->write(writer); };
        },
        [](Ostrel::Attribute* attribute) -> Brisko::TypeRegistry::Reader {
            auto* permissions = dynamic_cast<AttributeResourcePermissions*>(attribute);
            // An attribute of another class gets an empty reader.
            if (!permissions)
                return {};
            return [permissions](Brisko::BundleReaderCore& reader) { permissions->read(reader); };
        },
        0);
}

} // namespace Korrin
