#pragma once

#include "accounts/ServerDocumentPassword.h"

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
    // Whether the text opens the document as the password of that type: any text does while the
    // document is not protected; otherwise only the password of that type is compared.
    bool checkPassword(const QString& text, DocumentPasswordType type) const
    {
        if (!main.isSet())
            return true;
        if (type != MainPassword && type != AccessPassword)
            return false;
        return password(type).passwordMatches(text);
    }
    // Copies the record into the password of that type; an unknown type changes nothing.
    void setPassword(const ServerDocumentPassword& record, DocumentPasswordType type)
    {
        if (type == MainPassword)
            main = record;
        else if (type == AccessPassword)
            access = record;
    }
};

} // namespace Korrin
