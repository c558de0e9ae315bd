#pragma once

namespace Calloway {

class Calloway;
struct ModelFactories;

// Fills the canvas entries of the model factories: the canvas list over the caller's folder tree and the
// widget model of one canvas with the calls the document operations make on it.
void installCanvasModels(ModelFactories& factories, Calloway& calloway);

} // namespace Calloway
