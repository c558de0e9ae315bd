#pragma once

#include <QString>

namespace Korrin {

// A group of users, as stored in the `groups` table. Ids below 1000 belong to built-in groups.
struct Group {
    int id = 0;
    QString name;
    QString description;

    friend bool operator==(const Group&, const Group&) = default;
};

} // namespace Korrin
