#pragma once

#include <QByteArray>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace TestSupport {

// One HTTP answer as the test client read it.
struct HttpTestResponse {
    int status = 0; // 0: no answer (connection refused, closed or timed out)
    std::map<std::string, std::string> headers; // names in lower case; repeated ones joined by new lines
    QByteArray body;
};

// A blocking HTTP/1.1 client of a server on 127.0.0.1, for the tests and benchmarks of the REST API. It
// keeps its connection open between requests and opens a new one when the server closed it. Bodies
// come with a length or chunked; reads give up after the receive time-out. Its connections come from
// the source address when one is given (another loopback address: 127.0.0.2, ...), else from any.
// Not thread-safe: one per thread.
class HttpTestClient {
public:
    explicit HttpTestClient(uint16_t port, int receiveTimeoutMs = 10000, std::string sourceAddress = {});
    ~HttpTestClient();
    HttpTestClient(const HttpTestClient&) = delete;
    HttpTestClient& operator=(const HttpTestClient&) = delete;

    HttpTestResponse request(const std::string& method, const std::string& target,
                             const std::map<std::string, std::string>& headers = {}, const QByteArray& body = {});
    HttpTestResponse get(const std::string& target, const std::map<std::string, std::string>& headers = {})
    {
        return request("GET", target, headers);
    }

    // A request sent without waiting for its answer, which receive then reads: many clients can hold
    // requests under way at once from one thread. No retry on a connection the server closed.
    bool send(const std::string& method, const std::string& target,
              const std::map<std::string, std::string>& headers = {}, const QByteArray& body = {});
    HttpTestResponse receive();

    void close();

private:
    static std::string requestText(const std::string& method, const std::string& target,
                                   const std::map<std::string, std::string>& headers, const QByteArray& body);
    bool ensureConnected();
    int readStatus(); // 0 when no status line came
    void readRest(HttpTestResponse& response);
    bool sendAll(const std::string& bytes);
    // Reads until the buffer holds at least n bytes; false when the peer closed or the time-out passed.
    bool fill(std::size_t n);
    bool readLine(std::string& line);
    bool readChunked(QByteArray& body);

    uint16_t m_port;
    int m_timeoutMs;
    std::string m_source;
    int m_fd = -1;
    std::string m_buffer;
    // What one read takes in, kept for the connection's life.
    std::unique_ptr<char[]> m_piece;
    std::size_t m_pieceSize = 0;
};

} // namespace TestSupport
