#pragma once

#include "protocol/MessageAttributeVectorElement.h"

namespace Korrin {

// 108: inserts an element into a vector attribute at an index.
class MessageAttributeVectorElementInsert : public MessageAttributeVectorElement
{
public:
    MessageAttributeVectorElementInsert() : MessageAttributeVectorElement(MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_INSERT) {}
};

} // namespace Korrin
