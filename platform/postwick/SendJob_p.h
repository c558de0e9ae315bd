#pragma once

#include "postwick/Message.h"
#include "postwick/Sender.h"
#include "postwick/SmtpSettings_p.h"

#include "futures/Promise.h"

namespace Email {

// One queued mail and the promise of its status. A job dropped before it was sent (the sender
// was destroyed) still answers, with a failed status.
struct SendJob {
    Message message;
    SmtpSettings settings;
    Futures::Promise<Sender::SendStatus> promise;

    ~SendJob()
    {
        if (!promise.isFulfilled())
            promise.setValue(Sender::SendStatus{false, QStringLiteral("The email sender stopped before the message was sent")});
    }
};

} // namespace Email
