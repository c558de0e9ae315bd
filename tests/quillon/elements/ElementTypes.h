#pragma once

namespace Korrin {
class ElementFactory;
}

namespace CanvasTest {

// Registers the canvas element classes under their element type names, as the canvas document's
// registry does, for the tests' clients.
void registerElementTypes(Korrin::ElementFactory& factory);

} // namespace CanvasTest
