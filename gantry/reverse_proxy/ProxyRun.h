#pragma once

#include "interop/ClientLogger.h"
#include "reverse_proxy/QueueListener.h"
#include "reverse_proxy/Settings.h"
#include "reverse_proxy/StopSignal.h"

#include <chrono>
#include <functional>
#include <memory>

namespace Gantry {

// What every task of one run shares: its logger, its settings, its stop signal, the queue listener
// of its HTTP server and the starter's report of the open public port. Tasks hold the run, so it outlives the end of the start call.
struct ProxyRun
{
    ClientLogger log;
    std::shared_ptr<const reverseProxySettings> settings;
    StopSignal stop;
    std::shared_ptr<queueListener> listener;
    std::chrono::milliseconds peekTimeout{30000};
    // Called once, on a proxy thread, when the public port takes connections; may be empty.
    std::function<void()> publicPortOpen;
};

} // namespace Gantry
