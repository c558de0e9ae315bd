#pragma once

namespace Calloway {

class ModelHost;

// Fills the back end's makers of the account models (users, groups, a group's members, a user's API
// tokens) with the back end bound. Call once, on the main thread, before the back end starts.
void installAccountModels(ModelHost& calloway);

} // namespace Calloway
