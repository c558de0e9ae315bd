#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace AccountModelsTest {

// One subscription of the REST API read as it streams: a thread of its own sends the GET request with
// the token and collects every JSON text of the chunked reply (keep-alive line feeds dropped), so that
// the test's main thread stays free to serve the back end. Destroying it (or close()) hangs up, as a
// client that goes away does.
class StreamReader {
public:
    StreamReader(uint16_t port, const std::string& target, const QString& token);
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // The HTTP status, 0 until the header has arrived.
    int status() const { return m_status.load(); }
    // True once the server ended the reply or the connection.
    bool ended() const { return m_ended.load(); }
    std::vector<QByteArray> texts() const;
    size_t count() const;
    void close();

private:
    void run(std::string request);
    void addData(const char* data, size_t n);

    int m_fd = -1;
    std::atomic<int> m_status{0};
    std::atomic<bool> m_ended{false};
    mutable std::mutex m_mutex;
    std::vector<QByteArray> m_texts;
    QByteArray m_line;
    std::thread m_thread;
};

} // namespace AccountModelsTest
