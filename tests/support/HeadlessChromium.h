#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QTemporaryDir>

#include <sys/types.h>

#include <chrono>
#include <string>

namespace TestSupport {

// The system's chromium without a window, driven over the DevTools protocol on a pipe. Each
// browser context is a separate profile in memory (own cookies, storage and cache); pages are tabs
// of a context. Not thread-safe: one test thread drives it.
class HeadlessChromium
{
public:
    HeadlessChromium();
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // True once the browser answers on its pipe.
    bool running() const { return m_pid > 0 && m_toBrowser >= 0; }

    // A fresh browser context; an empty id names the default context.
    std::string newContext();
    // Opens a tab of the context at the address; gives the session id that drives the tab.
    std::string open(const std::string& url, const std::string& context = {});
    void navigate(const std::string& page, const std::string& url);

    // Evaluates the expression in the tab's page until it gives a value other than null or
    // undefined, checking again in the page each time its document changes; the expression may
    // give a promise. Gives that value, or null when the time passes first or the page fails.
    QJsonValue waitFor(const std::string& page, const std::string& expression,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));
    // waitFor of the text content of the element with that id once it carries data-done.
    std::string outcome(const std::string& page, const std::string& elementId = "outcome",
                        std::chrono::milliseconds limit = std::chrono::seconds(20));

    // The browser's own log (its standard error), for the failure messages of tests.
    std::string log() const;

private:
    // Sends the command and gives its result; the error object of a failed command comes back
    // as {"error": ...}. Events that arrive meanwhile are dropped.
    QJsonObject call(const std::string& method, const QJsonObject& params, const std::string& session = {},
                     std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool readMessage(std::string& message, std::chrono::steady_clock::time_point deadline);

    QTemporaryDir m_profile;
    pid_t m_pid = -1;
    int m_toBrowser = -1;
    int m_fromBrowser = -1;
    int m_nextId = 1;
    std::string m_pending; // bytes read past the last message
};

} // namespace TestSupport
