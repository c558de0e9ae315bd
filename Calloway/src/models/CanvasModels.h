#pragma once

namespace Calloway {

class ModelHost;

// Fills the back end's canvas model factories: the canvas list over the folder tree of the caller's
// folder-tree model and the widget model of one canvas with the calls the document operations make on it.
void installCanvasModels(ModelHost& calloway);

} // namespace Calloway
