#pragma once

#include "ProxyFixture.h"
#include "support/ScriptedApi.h"
#include "WebBrowser.h"

#include <QTemporaryDir>

#include <fstream>
#include <memory>

// The proxy with the dashboard served from files, so that the web gateway and the WebSocket bridge
// exist, in front of a scripted REST API.
class GatewayRoutes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogRecorder::instance().clear();
        ASSERT_TRUE(dir.isValid());
        std::ofstream(dir.filePath("index.html").toStdString()) << "<html>dashboard</html>";
        proxy = std::make_unique<RunningProxy>(settings());
    }
    void TearDown() override
    {
        proxy.reset();
        LogRecorder::instance().clear();
    }
    virtual std::string extraSettings() const { return {}; }
    virtual std::string apiBase() const { return api.url(); }
    std::string settings() const
    {
        const std::string more = extraSettings();
        return R"("BindAddress":"127.0.0.1","SessionSecret":"test-secret","StaticPath":")" + dir.path().toStdString() +
            R"(","ApiBaseURL":")" + apiBase() + "\"" + (more.empty() ? "" : "," + more);
    }

    QTemporaryDir dir;
    ScriptedApi api;
    std::unique_ptr<RunningProxy> proxy;
};
