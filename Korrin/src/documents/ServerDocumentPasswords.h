#pragma once

#include "documents/ServerDocumentPassword.h"

#include "core/DocumentPasswordType.h"

namespace Korrin {

// The main and the access password of a document; protected exactly when the main one is set.
struct ServerDocumentPasswords
{
    ServerDocumentPassword main;
    ServerDocumentPassword access;

    bool isProtected() const { return main.isSet(); }
    ServerDocumentPassword& password(DocumentPasswordType type) { return type == AccessPassword ? access : main; }
    const ServerDocumentPassword& password(DocumentPasswordType type) const
    {
        return type == AccessPassword ? access : main;
    }
};

} // namespace Korrin
