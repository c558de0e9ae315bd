/*
 * Gives the server one factory per canvas operator, keyed by the shared canvas document type. Each
 * factory call makes a new operator, so canvases do not share operator state.
 */
#include "quillon/operators/RegisterBreviaServerOperators.h"

#include "ColorPresetDefaults_p.h"

#include "quillon/documents/SharedCanvas.h"
#include "quillon/operators/AutoPinServerDocumentOperator.h"
#include "quillon/operators/InitCanvasServerOperator.h"
#include "quillon/operators/PresentationServerDocumentOperator.h"
#include "quillon/operators/ResetColorPresetsServerOperator.h"

#include "documents/ServerDocumentTypeOperators.h"

#include "ferrow/Trace.h"

namespace Quillon {

namespace {

// Starts false and is not cleared again once set, so a repeated call changes neither the stored
// defaults nor the registered factories.
bool& called()
{
    static bool c = false;
    return c;
}

} // namespace

void registerBreviaServerOperators(float autoPinAfterSeconds, const ColorPresetDefaults& defaults)
{
    if (called()) {
        Ferrow::Trace::error("Quillon::registerBreviaServerOperators called more than once!");
        return;
    }
    called() = true;
    // Stored before any factory is registered, so the defaults are in place by the time a factory
    // can create an operator.
    storeColorPresetDefaults(defaults);
    const QByteArray type = SharedCanvas::documentType();
    using Korrin::ServerDocumentTypeOperators;
    // NaN and every delay up to 0 leave the canvases unpinned.
    if (autoPinAfterSeconds > 0.0f) {
        // The delay is captured by value because the factory outlives this call.
        ServerDocumentTypeOperators::addFactory(type, [autoPinAfterSeconds](Korrin::ServerDocument&) {
            return std::make_shared<AutoPinServerDocumentOperator>(autoPinAfterSeconds);
        });
    }
    ServerDocumentTypeOperators::addFactory(
        type, [](Korrin::ServerDocument&) { return std::make_shared<PresentationServerDocumentOperator>(); });
    ServerDocumentTypeOperators::addFactory(
        type, [](Korrin::ServerDocument&) { return std::make_shared<InitCanvasServerOperator>(); });
    ServerDocumentTypeOperators::addFactory(
        type, [](Korrin::ServerDocument&) { return std::make_shared<ResetColorPresetsServerOperator>(); });
}

} // namespace Quillon
