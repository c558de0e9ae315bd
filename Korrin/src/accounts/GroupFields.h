#pragma once

#include <QString>

#include <optional>

namespace Korrin {

// The fields of a group that a create or an update writes; an absent field is left alone.
struct GroupFields {
    std::optional<QString> name;
    std::optional<QString> description;
};

} // namespace Korrin
