#pragma once

#include <QByteArray>

namespace Tolvik {

// Room for one pass of reads from a link's device, shared by all the links of a thread: a link keeps none
// of these bytes after its pass, since the frame parser copies what an unfinished frame needs. A pass that
// starts while another pass of the thread holds the shared room (a delivery that makes a second link read)
// gets room of its own for as long as it lasts. Belongs to the thread that made it.
class SharedReadBuffer
{
public:
    SharedReadBuffer();
    ~SharedReadBuffer();
    SharedReadBuffer(const SharedReadBuffer&) = delete;
    SharedReadBuffer& operator=(const SharedReadBuffer&) = delete;

    // At least size bytes; the room grows to the largest size asked and stays for the thread's next passes.
    char* space(qsizetype size);

private:
    QByteArray* m_bytes;
    QByteArray m_own;
    bool m_shared;
};

} // namespace Tolvik
