/*
 * Holds presentations as children and works out names that are still free among them.
 * createPresentation passes its name through uniqueName, while a value written straight to
 * presentationName is not checked.
 */
#include "quillon/elements/PresentationContainer.h"

#include "quillon/elements/Presentation.h"

namespace Quillon {

PresentationContainer::PresentationContainer() : CanvasElement(Korrin::Element::FLAG_IGNORE_HOST_CHANGES)
{
}

PresentationContainer::~PresentationContainer() = default;

std::vector<Presentation*> PresentationContainer::presentations() const
{
    std::vector<Presentation*> result;
    for (Ostrel::Attribute* child : attributes()) {
        if (auto* presentation = dynamic_cast<Presentation*>(child))
            result.push_back(presentation);
    }
    return result;
}

Presentation* PresentationContainer::findPresentationByName(const QString& name) const
{
    for (Presentation* presentation : presentations()) {
        if (presentation->presentationName.value() == name)
            return presentation;
    }
    return nullptr;
}

QString PresentationContainer::uniqueName(const QString& name) const
{
    QString candidate = name;
    for (int n = 1; findPresentationByName(candidate); ++n)
        candidate = QStringLiteral("%2 (%1)").arg(n).arg(name);
    return candidate;
}

Presentation* PresentationContainer::createPresentation(const QString& name)
{
    auto* presentation = new Presentation();
    presentation->initName();
    // Named before it is added, so the search for a free name cannot meet the new presentation
    // itself.
    presentation->presentationName.setValue(uniqueName(name), Ostrel::Attribute::EXPLICIT);
    addAttribute(presentation);
    return presentation;
}

QString PresentationContainer::uiTitleDefault() const
{
    return QStringLiteral("Presentations");
}

} // namespace Quillon
