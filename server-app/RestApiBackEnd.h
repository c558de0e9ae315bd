#pragma once

#include <functional>

namespace BreviaServer {

// The REST back end as the server core drives it: started after the sync server, stopped before it.
// It lives on the core's thread; its HTTP front end runs on a thread of its own.
class RestApiBackEnd {
public:
    virtual ~RestApiBackEnd() = default;

    // Starts the HTTP front end on the back end's own thread and returns at once.
    virtual void start() = 0;
    // Stops the front end and waits until its thread has ended.
    virtual void stop() = 0;
    // Drops the document models that no request and no subscriber uses.
    virtual void runGC() = 0;
    // Called on the front-end thread when the front end ended with an error code (not after stop).
    virtual void setFinishedHandler(std::function<void()> handler) = 0;
};

} // namespace BreviaServer
