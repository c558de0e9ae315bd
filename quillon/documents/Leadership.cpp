/*
 * Records or clears a canvas's leader by writing three attributes one after another on the
 * explicit layer. Between the writes a new name stands beside the old mode and start time, so the
 * three agree only after the last one.
 */
#include "quillon/documents/Leadership.h"

#include "quillon/documents/View.h"

namespace Quillon {

Leadership::Leadership() : CanvasElement(0)
{
}

Leadership::~Leadership() = default;

void Leadership::setLeader(const View& view, LeaderMode mode)
{
    leaderViewName.setValue(QString::fromUtf8(view.name()), Ostrel::Attribute::EXPLICIT);
    leaderMode.setValue(mode, Ostrel::Attribute::EXPLICIT);
    leaderStartTime.setValue(Ferrow::TimeStamp::currentTime(), Ostrel::Attribute::EXPLICIT);
}

void Leadership::releaseLeadership()
{
    leaderViewName.setValue(QString(), Ostrel::Attribute::EXPLICIT);
    leaderMode.setValue(NoLeader, Ostrel::Attribute::EXPLICIT);
    leaderStartTime.setValue(Ferrow::TimeStamp(), Ostrel::Attribute::EXPLICIT);
}

QByteArray Leadership::defaultName()
{
    return QByteArrayLiteral("leadership");
}

} // namespace Quillon
