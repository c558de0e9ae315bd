#pragma once

#include "ostrel/Attribute.h"
#include "ostrel/FlagNames.h"

#include <cstdint>

namespace Ostrel {

class AttributeFlags;

// A boolean view of one flag, or one group of flags, of a flag-set attribute (its master): true when
// every bit of its mask is set. Writing it sets or clears those bits on the master's layer.
class FlagAlias : public Attribute {
public:
    FlagAlias(AttributeFlags* master, const FlagNames::Alias& alias);
    ~FlagAlias() override;

    ArchiveElement serialize(Archive& archive) const override;
    bool deserialize(const ArchiveElement& element) override;
    int asInt(bool* ok = nullptr, Layer layer = CURRENT_VALUE) const override;
    QString asString(bool* ok = nullptr, Layer layer = CURRENT_VALUE) const override;
    bool set(int value, Layer layer = EXPLICIT, ValueUnit unit = UNIT_NONE) override;
    bool set(const StyleValue& value, Layer layer = EXPLICIT) override;
    using Attribute::set;
    QByteArray type() const override;
    void clearValue(Layer layer) override;
    bool handleShorthand(const StyleValue& value, Ferrow::ArrayMap<Attribute*, StyleValue>& expanded) override;
    bool isValueDefinedOnLayer(Layer layer) const override;

    AttributeFlags* masterAttribute() const { return m_master; }
    uint32_t flags() const { return m_flags; }
    const FlagNames::Alias& alias() const { return *m_alias; }

private:
    void setOnLayer(bool on, Layer layer);

    AttributeFlags* m_master;
    uint32_t m_flags;
    const FlagNames::Alias* m_alias;
};

} // namespace Ostrel
