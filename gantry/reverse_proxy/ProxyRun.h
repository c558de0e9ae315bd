#pragma once

#include "interop/ClientLogger.h"
#include "reverse_proxy/QueueListener.h"
#include "reverse_proxy/Settings.h"
#include "reverse_proxy/StopSignal.h"

#include <chrono>
#include <memory>

namespace Gantry {

// What every task of one run shares: its logger, its settings, its stop signal and the queue
// listener of its HTTP server. Tasks hold the run, so it outlives the end of the start call.
struct ProxyRun
{
    ClientLogger log;
    std::shared_ptr<const reverseProxySettings> settings;
    StopSignal stop;
    std::shared_ptr<queueListener> listener;
    std::chrono::milliseconds peekTimeout{30000};
};

} // namespace Gantry
