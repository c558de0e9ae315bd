/*
 * Plays scripted conversations against a signaling client and compares four outcomes: the final
 * state, the payloads handed to the transport, the callback calls and the error lines in the
 * trace. The first test replays each row of a table on a fresh client; the second looks at how
 * long a callback is held and at a response that arrives with none set. No network or event loop
 * takes part. Expectations are read straight after the last call, so the client has to do its work
 * inside each call.
 */
#include "video/WebRTCSignalingClient.h"
#include "video/WebRTCSignalingTransport.h"

#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Korrin::WebRTCSignalingClient;
using State = WebRTCSignalingClient::State;

// Keeps what the client sends, as "wireId:payload".
class RecordingTransport : public Korrin::WebRTCSignalingTransport
{
public:
    void sendSignaling(uint32_t documentWireId, const QByteArray& payload) override
    {
        // The table's client has wire id 7, so an offer of {} is stored as "7:{}". One string thus
        // checks the id, the unchanged payload and, by its place in the list, the order.
        sent.push_back(std::to_string(documentWireId) + ":" + payload.toStdString());
    }
    std::vector<std::string> sent;
};

// One step of a conversation: an operation and its argument.
struct Step {
    enum Kind { Offer, Candidate, Response, Connected, Failed } kind;
    // Connected takes no argument and leaves this empty. For Failed it is the error text, for the
    // other kinds the JSON payload.
    const char* argument = "";
};

TEST(WebRTCSignalingClient, ConversationsEndInTheirStateWithTheirSendsCallbacksAndLogLines)
{
    const struct {
        const char* name;
        std::vector<Step> steps;
        // The expected log lines print this enum as a number: 0 for IDLE, 1 for OFFER_SENT, 4 for
        // FAILED. Reordering State would break those rows.
        State state;
        // A refused send must leave no entry: the second-offer row sends twice and expects a
        // single "7:{}".
        std::vector<std::string> sent;
        // Answers and candidates carry the whole received JSON, errors just the message text, or
        // "Unknown signaling error" when the message is not a string.
        std::vector<std::string> callbacks;
        // Refused sends are logged, while a response that does not fit the state or has an unknown
        // shape is dropped silently. An empty list here checks that silence.
        std::vector<std::string> errors;
    } rows[] = {
        {"offer, answer, candidates both ways, connected",
         {{Step::Offer, R"({"type":"offer"})"}, {Step::Candidate, R"({"candidate":"c1"})"},
          {Step::Response, R"({"type":"answer","sdp":"x"})"}, {Step::Response, R"({"candidate":"s1"})"},
          {Step::Candidate, R"({"candidate":"c2"})"}, {Step::Connected}, {Step::Candidate, R"({"candidate":"c3"})"}},
         State::CONNECTED,
         {R"(7:{"type":"offer"})", R"(7:{"candidate":"c1"})", R"(7:{"candidate":"c2"})", R"(7:{"candidate":"c3"})"},
         {R"(answer {"type":"answer","sdp":"x"})", R"(candidate {"candidate":"s1"})"},
         {}},
        {"second offer is refused",
         {{Step::Offer, "{}"}, {Step::Offer, "{}"}},
         State::OFFER_SENT,
         {"7:{}"},
         {},
         {"WebRTCSignalingClient::sendOffer called in state 1"}},
        {"candidate before the offer is refused",
         {{Step::Candidate, "{}"}},
         State::IDLE,
         {},
         {},
         {"WebRTCSignalingClient::sendIceCandidate called in state 0"}},
        {"answer while idle and a second answer are dropped",
         {{Step::Response, R"({"type":"answer"})"}, {Step::Offer, "{}"}, {Step::Response, R"({"type":"answer"})"},
          {Step::Response, R"({"type":"answer","n":2})"}},
         State::ANSWER_RECEIVED,
         {"7:{}"},
         {R"(answer {"type":"answer"})"},
         {}},
        {"error response fails, then candidates are refused",
         {{Step::Offer, "{}"}, {Step::Response, R"({"type":"error","message":"room full"})"}, {Step::Candidate, "{}"}},
         State::FAILED,
         {"7:{}"},
         {"error room full"},
         {"WebRTC signaling failed: room full", "WebRTCSignalingClient::sendIceCandidate called in state 4"}},
        {"error without a message text",
         {{Step::Response, R"({"type":"error","message":5})"}},
         State::FAILED,
         {},
         {"error Unknown signaling error"},
         {"WebRTC signaling failed: Unknown signaling error"}},
        {"failed leads out only through connected",
         {{Step::Failed, "ice failed"}, {Step::Offer, "{}"}, {Step::Connected}},
         State::CONNECTED,
         {},
         {"error ice failed"},
         {"WebRTC signaling failed: ice failed", "WebRTCSignalingClient::sendOffer called in state 4"}},
        {"typed candidates, capitals and other shapes are dropped",
         {{Step::Offer, "{}"}, {Step::Response, R"({"type":"candidate","candidate":"x"})"},
          {Step::Response, R"({"type":"Answer"})"}, {Step::Response, R"({"other":1})"}, {Step::Response, "[1]"},
          {Step::Response, R"({"type":7})"}},
         State::OFFER_SENT,
         {"7:{}"},
         {},
         {}},
        {"invalid JSON is logged",
         {{Step::Response, "{not json"}},
         State::IDLE,
         {},
         {},
         {"WebRTCSignalingClient: invalid JSON in signaling response"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto transport = std::make_shared<RecordingTransport>();
        WebRTCSignalingClient client(transport, 7);
        std::vector<std::string> callbacks;
        // The three callbacks append to one vector, so the comparison also covers their order
        // relative to each other, as with the answer before candidate s1 in the first row.
        client.onAnswer([&](const QByteArray& p) { callbacks.push_back("answer " + p.toStdString()); });
        client.onIceCandidate([&](const QByteArray& p) { callbacks.push_back("candidate " + p.toStdString()); });
        client.onError([&](const QString& m) { callbacks.push_back("error " + m.toStdString()); });
        // Opened before the first step and renewed for each row, so that the lines a row's steps
        // log fall within its own capture.
        TestSupport::TraceCapture trace;
        for (const Step& step : row.steps) {
            switch (step.kind) {
            case Step::Offer: client.sendOffer(step.argument); break;
            case Step::Candidate: client.sendIceCandidate(step.argument); break;
            case Step::Response: client.receiveSignalingResponse(step.argument); break;
            case Step::Connected: client.setConnected(); break;
            case Step::Failed: client.setFailed(QString::fromUtf8(step.argument)); break;
            }
        }
        EXPECT_EQ(client.state(), row.state);
        EXPECT_EQ(transport->sent, row.sent);
        EXPECT_EQ(callbacks, row.callbacks);
        std::vector<std::string> errors;
        for (const QByteArray& line : trace.lines(Ferrow::Trace::Error))
            errors.push_back(line.toStdString());
        EXPECT_EQ(errors, row.errors);
    }
}

TEST(WebRTCSignalingClient, ReplacedCallbacksAreReleasedAndUnsetOnesLoseTheResponse)
{
    auto transport = std::make_shared<RecordingTransport>();
    WebRTCSignalingClient client(transport, 1);
    client.sendOffer("{}");
    // No callback set: the state still changes.
    client.receiveSignalingResponse(R"({"type":"answer"})");
    EXPECT_EQ(client.state(), State::ANSWER_RECEIVED);
    // The use count of this token shows whether the client still holds the closure that captured
    // it.
    auto token = std::make_shared<int>(0);
    client.onIceCandidate([token](const QByteArray&) { ++*token; });
    // A candidate is recognised by its key without a "type"; its value need not be a string, as
    // the number 1 shows.
    client.receiveSignalingResponse(R"({"candidate":1})");
    EXPECT_EQ(*token, 1);
    client.onIceCandidate([](const QByteArray&) {});
    // Only the test's own reference remains. Had the client kept the replaced closure, the count
    // would be at least 2.
    EXPECT_EQ(token.use_count(), 1);
}

} // namespace
