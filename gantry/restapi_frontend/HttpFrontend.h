#pragma once

#include "interop/gantry.h"
#include "restapi_frontend/FrontendSettings.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Gantry {

class ClientIntf;
class LentText;

// The HTTP front end of the process: at most one runs, on the thread that started it.
namespace HttpFrontend {

// Runs the front end until it is stopped: 0 stopped, 1 already running, 2 unusable settings,
// 3 the listener failed.
int32_t start(const FxClientLoggerIntf* logger, const FxCallowayIntf* intf, const std::string& settings);
void updateSettings(const std::string& settings);
void stop();
void receiveData(int32_t requestId, std::string data);
void receiveLentData(int32_t requestId, std::shared_ptr<const LentText> data);
void receiveStatus(int32_t requestId, int32_t code, std::string message);
void receiveRetryLater(int32_t requestId, int32_t retryAfterSeconds, std::string message);

// The current settings record (never changed once published).
std::shared_ptr<const FrontendSettings> settings();
// The port the running front end listens on, once it listens; 0 when none runs or it failed.
uint16_t waitForListening();

} // namespace HttpFrontend
} // namespace Gantry
