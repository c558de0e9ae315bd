#pragma once

#include <QByteArray>

// A REST request as the back end keeps it: the front end's id, the client's address and the token sent
// with it (empty without one), copied out of the front end's C record.
struct Request {
    int requestId = 0;
    QByteArray remoteAddr;
    QByteArray authToken;
};
