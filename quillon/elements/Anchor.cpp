/*
 * Gives each new anchor a generated id and derives its displayed title.
 */
#include "quillon/elements/Anchor.h"

namespace Quillon {

Anchor::Anchor() : CanvasItem(0)
{
    anchorId.setValue(Ostrel::Node::generateId(), Ostrel::Attribute::EXPLICIT);
}

Anchor::~Anchor() = default;

QString Anchor::uiTitle() const
{
    const QString name = anchorName.value().simplified();
    // A name made only of blanks simplifies to nothing and shows the default.
    return name.isEmpty() ? uiTitleDefault() : name;
}

QString Anchor::uiTitleDefault() const
{
    return QStringLiteral("New anchor");
}

} // namespace Quillon
