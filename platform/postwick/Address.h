#pragma once

#include <QString>

namespace Email {

// A mailbox: the e-mail address followed by its display name (empty when there is none).
struct Address {
    QString address;
    QString name;

    bool operator==(const Address&) const = default;
};

} // namespace Email
