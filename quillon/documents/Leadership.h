#pragma once

#include "quillon/elements/CanvasElement.h"

#include "ferrow/TimeStamp.h"
#include "ostrel/AttributeT.h"

#include <QByteArray>

namespace Quillon {

class View;

// The leader of a canvas, whom the other views follow: the leading view's node name, how it leads and
// since when. Values are set on the user layer.
class Leadership : public CanvasElement
{
public:
    // Stored as its integer value in "leader-mode"; clients give the other values their meaning.
    enum LeaderMode : int {
        NoLeader = 0,
        Follow = 1,
        Present = 2,
    };

    Leadership();
    ~Leadership() override;

    // Makes the view the leader in that mode, from now on.
    void setLeader(const View& view, LeaderMode mode);
    // No leader: an empty view name, mode and start time 0.
    void releaseLeadership();

    // "leadership", the node name a leadership element is given.
    static QByteArray defaultName();

    Ostrel::AttributeT<QString> leaderViewName{this, "leader-view-name"};
    Ostrel::AttributeT<int> leaderMode{this, "leader-mode", NoLeader};
    Ostrel::AttributeT<Ferrow::TimeStamp> leaderStartTime{this, "leader-start-time", Ferrow::TimeStamp()};
};

} // namespace Quillon
