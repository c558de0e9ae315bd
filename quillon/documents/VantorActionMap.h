#pragma once

#include "quillon/events/VantorActionMapEvents.h"

#include "client/Element.h"

#include "futures/Future.h"
#include "futures/Unit.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace Korrin {
class ElementFactory;
}

namespace Quillon {

class VantorAction;

// The root element of the code-action document: one action per identification code. Reports every action
// added, removed or changed (actionChanged). Targets are compared and stored as Latin-1 text up to their
// first zero byte; all comparisons are exact. Main thread.
class VantorActionMap : public Korrin::Element, public VantorActionMapEvents
{
public:
    VantorActionMap();
    ~VantorActionMap() override;

    // "vantor-action".
    static QByteArray documentType();
    // The element registry of code-action documents, built on first use and shared by every caller.
    static std::shared_ptr<Korrin::ElementFactory> elementFactory();

    // The first child action with the code, or null.
    VantorAction* findVantorActionByCode(uint64_t code) const;
    // The first child action with the scheme and target, or null.
    VantorAction* findVantorAction(const QString& scheme, const QByteArray& target) const;
    // Replaces, in one transaction of the document, the action with the code and the action with the
    // scheme and target (the first of each) by one new action; completes when the server answered.
    // Fails with "Connection lost", changing nothing, outside a connected document.
    Futures::Future<Futures::Unit> setVantorAction(const QString& scheme, const QByteArray& target, uint64_t code);

protected:
    void attributeAdded(Ostrel::Attribute* attribute) override;
    void attributeRemoved(Ostrel::Attribute* attribute) override;
};

} // namespace Quillon
