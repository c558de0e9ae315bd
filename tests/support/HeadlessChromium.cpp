/*
 * Starts Chromium as a child process and drives it with JSON messages over two pipes, each message
 * ended by a zero byte. The public methods build a command and hand it to call, which numbers it,
 * writes it whole and takes messages from readMessage until the answer with that number comes.
 * Commands thus run one after another, and m_pending carries bytes read too far from one to the
 * next. If the browser does not start or gives no first answer, the constructor leaves no command
 * pipe and later commands fail at once. The destructor asks the browser to close, then kills what
 * is left of its process group.
 */
#include "support/HeadlessChromium.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

extern char** environ;

namespace TestSupport {

namespace {

using Clock = std::chrono::steady_clock;

// The browser's own binary: the launcher script of the package only adds desktop settings.
const char* chromiumBinary()
{
    return access("/usr/lib/chromium/chromium", X_OK) == 0 ? "/usr/lib/chromium/chromium" : "/usr/bin/chromium";
}

// A descriptor above the ones the browser expects (3 and 4), closed on exec.
int highDescriptor(int fd)
{
    // Takes the lowest free number from 10 up. With a pipe end on 3 or 4, the first dup2 of the
    // spawn could overwrite a descriptor that the second one still has to copy.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

void pause(std::chrono::milliseconds d)
{
    timespec t{time_t(d.count() / 1000), long(d.count() % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// Makes a script string literal: Qt escapes the text as the one element of a JSON array, and
// cutting off the two brackets leaves the quoted string.
std::string quoted(const std::string& text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{QString::fromStdString(text)}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1)
        .toStdString();
}

} // namespace

HeadlessChromium::HeadlessChromium()
{
    // The early returns leave m_pid and m_toBrowser at -1, so running() is false and the
    // destructor finds nothing to close or kill.
    if (!m_profile.isValid())
        return;
    int commands[2], answers[2];
    if (pipe(commands) != 0)
        return;
    if (pipe(answers) != 0) {
        ::close(commands[0]);
        ::close(commands[1]);
        return;
    }
    for (int* fd : {&commands[0], &commands[1], &answers[0], &answers[1]})
        *fd = highDescriptor(*fd);

    const std::string profile = "--user-data-dir=" + m_profile.path().toStdString();
    const std::string logPath = m_profile.filePath("chromium.log").toStdString();
    std::vector<std::string> args = {chromiumBinary(), "--headless", "--no-sandbox", "--disable-gpu",
        "--disable-dev-shm-usage", "--no-first-run", "--no-default-browser-check", "--disable-extensions",
        "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-proxy-server",
        "--password-store=basic", "--use-mock-keychain", "--remote-debugging-pipe", profile, "about:blank"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in order. It reads commands at 3 and writes answers at
    // 4; the dup2 copies do not inherit close-on-exec, so they stay open in the browser.
    posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
    posix_spawn_file_actions_adddup2(&actions, answers[1], 4);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The test program's sockets stay out of the browser, so that their peers see them close.
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the browser the leader of a new process group whose id is its pid, so that
    // kill(-m_pid) reaches its helpers but not the test program.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(commands[0]);
    ::close(answers[1]);
    // The child's ends are closed here by now. If this process kept the writing end of the
    // answers, its reads would not see the pipe end when the browser dies.
    if (failed != 0) {
        ::close(commands[1]);
        ::close(answers[0]);
        return;
    }
    m_pid = pid;
    m_toBrowser = commands[1];
    m_fromBrowser = answers[0];
    // A spawn that worked is not yet a browser that answers. On failure m_pid stays set while
    // m_toBrowser goes back to -1, so the destructor still reaps the process.
    if (call("Browser.getVersion", {}).contains("error")) {
        ::close(m_toBrowser);
        m_toBrowser = -1;
    }
}

HeadlessChromium::~HeadlessChromium()
{
    if (m_toBrowser >= 0) {
        call("Browser.close", {}, {}, std::chrono::seconds(5));
        ::close(m_toBrowser);
    }
    if (m_fromBrowser >= 0)
        ::close(m_fromBrowser);
    if (m_pid <= 0)
        return;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // waitpid gives 0 while the browser runs, which it may for 10 s before its group is killed.
    // m_profile is destroyed after this body, so its directory is removed once the browser has
    // ended.
    while (waitpid(m_pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            break;
        }
        pause(std::chrono::milliseconds(20));
    }
    // Helpers of the browser that outlive it (its zygote, a renderer) are of its process group.
    kill(-m_pid, SIGKILL);
}

std::string HeadlessChromium::newContext()
{
    // A failure gives an empty id, which open takes as the default context.
    return call("Target.createBrowserContext", {{"disposeOnDetach", false}})
        .value("browserContextId")
        .toString()
        .toStdString();
}

std::string HeadlessChromium::open(const std::string& url, const std::string& context)
{
    QJsonObject params{{"url", QString::fromStdString(url)}};
    if (!context.empty())
        params.insert("browserContextId", QString::fromStdString(context));
    const QString target = call("Target.createTarget", params).value("targetId").toString();
    if (target.isEmpty())
        return {};
    // With flatten, commands for the tab travel on the same pipe, marked with this session id.
    return call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})
        .value("sessionId")
        .toString()
        .toStdString();
}

void HeadlessChromium::navigate(const std::string& page, const std::string& url)
{
    call("Page.navigate", {{"url", QString::fromStdString(url)}}, page);
}

QJsonValue HeadlessChromium::waitFor(const std::string& page, const std::string& expression,
                                     std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (running() && Clock::now() < deadline) {
        // Each round gets just the time that is left, so navigations do not stretch the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The page checks on its own until the value is there; a new document (a navigation, a
        // redirect) ends the evaluation and the loop asks the new one.
        const std::string poll = "(async () => { const until = Date.now() + " + std::to_string(left.count()) +
            "; for (;;) { let v = null; try { v = await (" + expression +
            "); } catch (e) { v = null; } if (v !== null && v !== undefined) return v;"
            " if (Date.now() > until) return null; await new Promise(r => setTimeout(r, 20)); } })()";
        // The call waits 2 s longer than the script, so that the page's own null can still arrive:
        // with 5000 ms left, the script gives up after 5 s and the call after 7 s.
        const QJsonObject answer = call("Runtime.evaluate",
            {{"expression", QString::fromStdString(poll)}, {"awaitPromise", true}, {"returnByValue", true}}, page,
            left + std::chrono::seconds(2));
        if (answer.contains("error") || answer.contains("exceptionDetails")) {
            // Between two documents the page has no context to evaluate in for a moment.
            pause(std::chrono::milliseconds(20));
            continue;
        }
        const QJsonValue value = answer.value("result").toObject().value("value");
        if (!value.isNull() && !value.isUndefined())
            return value;
        // The script used up its time without a value, so another round would gain nothing.
        return QJsonValue::Null;
    }
    return QJsonValue::Null;
}

std::string HeadlessChromium::outcome(const std::string& page, const std::string& elementId,
                                      std::chrono::milliseconds limit)
{
    const std::string find = "document.getElementById(" + quoted(elementId) + ")";
    // && gives null while the element is missing. An empty data-done counts as not done, but an
    // empty text is a valid outcome, since waitFor goes on only for null and undefined.
    const QJsonValue v = waitFor(page, "(" + find + " && " + find + ".dataset.done ? " + find + ".textContent : null)", limit);
    return v.isString() ? v.toString().toStdString() : std::string("(no outcome)");
}

std::string HeadlessChromium::log() const
{
    QFile file(m_profile.filePath("chromium.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().right(8000).toStdString();
}

QJsonObject HeadlessChromium::call(const std::string& method, const QJsonObject& params, const std::string& session,
                                   std::chrono::milliseconds limit)
{
    if (m_toBrowser < 0)
        return {{"error", "no browser"}};
    const int id = m_nextId++;
    QJsonObject command{{"id", id}, {"method", QString::fromStdString(method)}, {"params", params}};
    if (!session.empty())
        command.insert("sessionId", QString::fromStdString(session));
    QByteArray bytes = QJsonDocument(command).toJson(QJsonDocument::Compact);
    bytes.append('\0');
    // A pipe may take only part of a long command; the next write goes on at sent.
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n = ::write(m_toBrowser, bytes.constData() + sent, size_t(bytes.size() - sent));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {{"error", "pipe closed"}};
        sent += n;
    }
    const auto deadline = Clock::now() + limit;
    std::string message;
    while (readMessage(message, deadline)) {
        const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(message)).object();
        if (answer.value("id").toInt(-1) != id)
            continue; // an event, or the late answer of an earlier command
        if (answer.contains("error"))
            return {{"error", answer.value("error")}};
        // A command without results gives an empty object, so success shows in the missing error
        // key, not in the content.
        return answer.value("result").toObject();
    }
    return {{"error", "no answer"}};
}

bool HeadlessChromium::readMessage(std::string& message, Clock::time_point deadline)
{
    for (;;) {
        // Buffered messages are given before the deadline is looked at. One read may bring two
        // messages: this call then gives the first, and the next call gives the second without a
        // poll.
        const size_t end = m_pending.find('\0');
        if (end != std::string::npos) {
            message = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{m_fromBrowser, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        // On a time-out, a message read in part stays in m_pending, and the next call completes
        // it.
        if (ready <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = ::read(m_fromBrowser, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        m_pending.append(buffer, size_t(n));
    }
}

} // namespace TestSupport
