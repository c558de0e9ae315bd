#include "support/RunningProxy.h"

#include "support/LogRecorder.h"

#include "reverse_proxy/ReverseProxy.h"

#include <stdexcept>

RunningProxy::RunningProxy(const std::string& settings, bool waitForListener)
{
    const std::string json = "{\"Port\":0" + (settings.empty() ? std::string() : "," + settings) + "}";
    m_thread = std::thread([this, json] {
        m_result = StartReverseProxy(const_cast<FxClientLoggerIntf*>(LogRecorder::table()), json.c_str());
        m_ended = true;
    });
    if (waitForListener) {
        const auto port = Gantry::ReverseProxy::instance().waitForPublicPort(std::chrono::seconds(20));
        if (!port)
            throw std::runtime_error("the proxy did not listen");
        m_port = *port;
    }
}

RunningProxy::~RunningProxy()
{
    if (!m_joined)
        stop();
}

int32_t RunningProxy::stop()
{
    StopReverseProxy();
    return waitForEnd();
}

int32_t RunningProxy::waitForEnd()
{
    if (!m_joined) {
        m_thread.join();
        m_joined = true;
    }
    return m_result;
}

uint16_t RunningProxy::redirectPort() const
{
    return Gantry::ReverseProxy::instance().waitForRedirectPort(std::chrono::seconds(20)).value_or(0);
}
