// The HTTP front end's connections torn down at every step of a request while the back end answers
// from a thread of its own: the answers, the wakers they call and the unsubscriptions race each
// connection's close, and the front end serves on and stops cleanly.
#include "FrontendFixture.h"

#include "restapi_frontend/HttpFrontend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

class HttpFrontendTeardown : public FrontendFixture
{
};

// Where a client leaves its request.
enum class Step { AtOnce, MidHeader, AfterRequest, AfterSubscribing, AfterAnswer, Count };

void runClient(uint16_t port, int iterations, int offset)
{
    for (int i = 0; i < iterations; ++i) {
        RawClient client(port);
        switch (Step((i + offset) % int(Step::Count))) {
        case Step::AtOnce:
            break;
        case Step::MidHeader:
            client.send("GET /api/v1/canvases/c1 HTTP/1.1\r\nHo");
            break;
        case Step::AfterRequest:
            client.send("GET /api/v1/canvases/c1 HTTP/1.1\r\nHost: x\r\nPrivate-Token: t\r\n\r\n");
            break;
        case Step::AfterSubscribing:
            client.send("GET /api/v1/canvases/c1/notes?subscribe=1 HTTP/1.1\r\nHost: x\r\nPrivate-Token: t\r\n\r\n");
            break;
        case Step::AfterAnswer:
            client.send("GET /api/v1/canvases/c1 HTTP/1.1\r\nHost: x\r\nPrivate-Token: t\r\n\r\n");
            EXPECT_NE(client.readUntil("{}\n").find("{}\n"), std::string::npos) << client.received();
            break;
        case Step::Count:
            break;
        }
    }
}

TEST_F(HttpFrontendTeardown, ClientsLeavingAtEveryStepWhileAnswersComeFromAnotherThread)
{
    startFrontend();
    constexpr int kClients = 8;
    constexpr int kIterations = 150;
    std::atomic<bool> clientsDone{false};
    // The back end answers each request as it is made, data then the end, from its own thread.
    std::thread backEnd([&] {
        int answered = 0;
        while (!clientsDone || answered < stub_call_count()) {
            if (!stub_wait_calls(answered + 1, 100))
                continue;
            const StubCall call = stub_call(answered++);
            if (std::strcmp(call.op, "unsubscribe") == 0)
                continue;
            HttpFrontendReceiveData(call.requestId, "{}");
            HttpFrontendReceiveStatus(call.requestId, 0, nullptr);
        }
    });
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([this, c] { runClient(port, kIterations, c); });
    for (std::thread& t : clients)
        t.join();
    clientsDone = true;
    backEnd.join();

    stub_answer_inline(R"({"version":"1"})", -1, nullptr);
    EXPECT_EQ(httpRequest(port, "GET", "/api/v1/server-info").status, 200);
    EXPECT_EQ(stopFrontend(), 0) << "connections were still open at the stop's limit";
}

} // namespace
