#pragma once

// What the load programs that run the built server program share. The including target defines
// BREVIA_PROGRAM as the program built beside it.
#include <QString>

namespace Bench {

// The program measured: the one built beside this, or another build's named by BREVIA_PROGRAM, so that
// two builds can be compared side by side.
inline QString programPath()
{
    return qEnvironmentVariableIsSet("BREVIA_PROGRAM") ? qEnvironmentVariable("BREVIA_PROGRAM")
                                                       : QStringLiteral(BREVIA_PROGRAM);
}

} // namespace Bench
