#pragma once

#include "quillon/elements/CanvasElement.h"

#include <QString>

#include <vector>

namespace Quillon {

class Presentation;

// The holder of all presentations of a canvas, which keeps it as its child "presentations".
class PresentationContainer : public CanvasElement
{
public:
    PresentationContainer();
    ~PresentationContainer() override;

    // The child presentations in child order.
    std::vector<Presentation*> presentations() const;
    // The first child presentation whose name equals name exactly, or null.
    Presentation* findPresentationByName(const QString& name) const;
    // A new child presentation named name, or "name (n)" with the first free n.
    Presentation* createPresentation(const QString& name);
    // name when no presentation here has it, else "name (n)" with the first n that none has.
    QString uniqueName(const QString& name) const;

    // "Presentations".
    QString uiTitleDefault() const override;
};

} // namespace Quillon
