#pragma once

#include <QByteArray>

namespace Korrin {

// What a server node shares with the node records of the JSON document store.
struct ServerNodeCore
{
    QByteArray guid; // a UUID text, unique in the document; empty until the creator sets it
    QByteArray type; // the node type name, words joined by "_" or "-"
    QByteArray name; // the key under which the parent holds the node
};

} // namespace Korrin
