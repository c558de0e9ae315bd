/*
 * Passes each accepted descriptor to onAccepted, or closes it so none leaks.
 */
#include "server/DescriptorListener.h"

#include <unistd.h>

namespace Korrin {

void DescriptorListener::incomingConnection(qintptr descriptor)
{
    if (onAccepted)
        onAccepted(int(descriptor));
    else
        ::close(int(descriptor));
}

} // namespace Korrin
