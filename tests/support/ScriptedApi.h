#pragma once

#include "locking/Mutex.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// A stand-in REST API on 127.0.0.1 for the web gateway and the WebSocket bridge: it records every
// request and answers it from a table of routes by path prefix, either at once or as an open
// chunked stream that the test writes lines into. One request per connection.
class ScriptedApi
{
public:
    struct Request
    {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers; // names in lower case
        std::string body;
    };
    struct Reply
    {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        bool stream = false; // the body is sent first, then the stream stays open
    };
    using Route = std::function<Reply(const Request&)>;

    ScriptedApi();
    ~ScriptedApi();

    uint16_t port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // The longest matching prefix of the request's target wins; no match answers 404.
    void on(const std::string& prefix, Route route);
    std::vector<Request> requests() const;
    bool waitForRequests(size_t n) const;

    // The streams opened so far, in order; writing sends one chunk.
    size_t streamCount() const;
    bool waitForStreams(size_t n) const;
    void write(size_t stream, const std::string& chunk);
    void endStream(size_t stream);
    // True once the proxy has closed its side of the stream.
    bool waitForStreamClosed(size_t stream) const;

private:
    struct Stream;
    void serve(int fd);

    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_acceptor;
    mutable Locking::Mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, Route> m_routes LOCKING_GUARDED_BY(m_mutex);
    std::vector<Request> m_requests LOCKING_GUARDED_BY(m_mutex);
    std::vector<std::shared_ptr<Stream>> m_streams LOCKING_GUARDED_BY(m_mutex);
    std::vector<std::thread> m_workers;
    std::vector<int> m_fds;
    bool m_stopping = false;
};
