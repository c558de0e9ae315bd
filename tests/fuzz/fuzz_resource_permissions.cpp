// Drives the decoder of the "permission-overrides" value that clients send with arbitrary bytes. A
// refused value leaves the attribute as it was; an accepted one has levels 0..4 only, and written
// again it decodes to itself.

#include "accounts/AttributeResourcePermissions.h"
#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Korrin::AttributeResourcePermissions attribute(nullptr, "permission-overrides");
    const Korrin::ResourcePermissions before = attribute.value();
    const Brisko::BundleCore bundle(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    Brisko::BundleReaderCore reader(bundle);
    try {
        attribute.read(reader);
    } catch (const std::out_of_range&) {
        if (!(attribute.value() == before))
            std::abort();
        return 0;
    } catch (const std::invalid_argument&) {
        if (!(attribute.value() == before))
            std::abort();
        return 0;
    }
    const Korrin::ResourcePermissions& value = attribute.value();
    for (const auto* entries : {&value.userPermissions, &value.groupPermissions})
        for (const auto& entry : *entries)
            if (int(entry.permission) < 0 || int(entry.permission) > 4 || entry.depth != 0)
                std::abort();
    const QByteArray again = attribute.serializedValue();
    if (uint32_t(again.size()) != 12 + 8 * uint32_t(value.userPermissions.size() + value.groupPermissions.size()))
        std::abort();
    Korrin::AttributeResourcePermissions copy(nullptr, "copy");
    const Brisko::BundleCore second(again);
    Brisko::BundleReaderCore secondReader(second);
    copy.read(secondReader);
    if (!(copy.value() == value))
        std::abort();
    return 0;
}
