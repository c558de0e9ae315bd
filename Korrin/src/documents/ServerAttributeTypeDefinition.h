#pragma once

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// One attribute of a node type, as a definition file declares it. A plain value.
struct ServerAttributeTypeDefinition
{
    QByteArray name;     // words joined by "-"
    uint32_t typeId = 0; // the value type's number in the type registry; bit 24 set: an array of the lower 24 bits
    QByteArray module;   // the data-model module a client must know at `version` to receive it; empty: every client
    int32_t version = 0;
    bool inherited = false; // copied from the parent node type
    bool readOnly = false;  // clients may not write it
    bool persistent = true; // the document storage keeps its value

    bool isVectorType() const;
    // Whether a value arriving with otherTypeId fits: the same id, or one of the one-way pairs
    // colour → premultiplied colour, int → unsigned int, long → unsigned long.
    bool isComparableType(uint32_t otherTypeId) const;
};

} // namespace Korrin
