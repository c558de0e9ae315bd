/*
 * Turns the "action" parameter of a request into a CanvasAction, and a CanvasAction into its name
 * as text.
 */
#include "Calloway/models/CanvasListModelAction.h"

#include "ferrow/Trace.h"

#include <iterator>
#include <utility>

namespace Calloway {

// A missing parameter gives UNKNOWN silently, an unlisted word gives it with a warning. The
// comparison is case-sensitive, so "Copy" is unknown. DUPLICATE has no word here and can't come
// from a request.
CanvasAction parseAction(const QVariantMap& parameters)
{
    const auto it = parameters.find(QStringLiteral("action"));
    if (it == parameters.end())
        return CanvasAction::UNKNOWN;
    static const std::pair<const char*, CanvasAction> words[] = {
        {"copy", CanvasAction::COPY},
        {"move", CanvasAction::MOVE},
        {"rename", CanvasAction::RENAME},
        {"info", CanvasAction::INFO},
        {"permissions", CanvasAction::PERMISSIONS},
        {"preview", CanvasAction::PREVIEW},
        {"restoredemo", CanvasAction::RESTORE_DEMO_STATE},
        {"savedemo", CanvasAction::SAVE_DEMO_STATE},
    };
    const QString text = it->toString();
    for (const auto& [word, action] : words) {
        if (text == QLatin1String(word))
            return action;
    }
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Warning, "Unknown action: %s, use the default one",
                            text.toUtf8().constData());
    return CanvasAction::UNKNOWN;
}

QString toString(CanvasAction action)
{
    // Indexed by the enum's numeric value, so the order must follow the enum.
    static const char* const names[] = {"UNKNOWN", "RENAME",      "MOVE",    "COPY",
                                        "DUPLICATE", "INFO",      "PERMISSIONS", "PREVIEW",
                                        "RESTORE_DEMO_STATE", "SAVE_DEMO_STATE"};
    const int value = int(action);
    // Values outside the ten names, such as -1 or 10, give "UNKNOWN" and are not used as an index.
    return QString::fromLatin1(value >= 0 && value < int(std::size(names)) ? names[value] : "UNKNOWN");
}

} // namespace Calloway
