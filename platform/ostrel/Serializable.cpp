#include "ostrel/Serializable.h"

namespace Ostrel {

Serializable::~Serializable() = default;

void Serializable::deserializeXML(const QDomElement&) {}

} // namespace Ostrel
