/*
 * Supplies the fixed default title for streams of an auxiliary PC.
 */
#include "quillon/elements/AuxPcStream.h"

namespace Quillon {

QString AuxPcStream::uiTitleDefault() const
{
    return QStringLiteral("Aux PC");
}

} // namespace Quillon
