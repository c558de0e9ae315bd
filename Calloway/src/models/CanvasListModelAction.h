#pragma once

#include <QString>
#include <QVariantMap>

namespace Calloway {

// The "action" request parameter of the canvas list's operations.
enum class CanvasAction {
    UNKNOWN = 0,
    RENAME = 1,
    MOVE = 2,
    COPY = 3,
    DUPLICATE = 4, // set only by the change operation itself, never read from a request
    INFO = 5,
    PERMISSIONS = 6,
    PREVIEW = 7,
    RESTORE_DEMO_STATE = 8,
    SAVE_DEMO_STATE = 9,
};

// The action named by "action" (exact text); an unknown text is logged as a warning and gives UNKNOWN.
CanvasAction parseAction(const QVariantMap& parameters);
// The action's name in messages: "RENAME", ...; "UNKNOWN" for any value outside the enumeration.
QString toString(CanvasAction action);

} // namespace Calloway
