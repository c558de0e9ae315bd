#pragma once

#include <QByteArray>
#include <QList>

#include "support/SanitizedBuild.h"

#if BREVIA_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

namespace JSONStoreTest {

// Node file texts of the test node types, of every form the store meets: as written, with other
// spacing, escapes and keys, damaged, repaired by a load, and refused.
struct StoredTextCase {
    const char* label;
    QByteArray text;
    // Whether the one-pass reader takes the text; the others are read through a Qt JSON document.
    bool onePass;
    // Qt 5.15's parser loses the array or object of a key that appears twice in one object: that leak is
    // the library's, so the leak checker is told to pass over what is allocated while such a text loads.
    bool qtLosesMemory = false;
};

const QList<StoredTextCase>& storedTextCases();

// Leaks of what is allocated while one lives are not reported, in a build that checks for leaks.
class LeaksPassedOver
{
public:
    explicit LeaksPassedOver(bool on) : m_on(on)
    {
#if BREVIA_ADDRESS_SANITIZER
        if (m_on)
            __lsan_disable();
#endif
    }
    ~LeaksPassedOver()
    {
#if BREVIA_ADDRESS_SANITIZER
        if (m_on)
            __lsan_enable();
#endif
    }
    LeaksPassedOver(const LeaksPassedOver&) = delete;
    LeaksPassedOver& operator=(const LeaksPassedOver&) = delete;

private:
    [[maybe_unused]] bool m_on; // read only where leaks are checked
};

} // namespace JSONStoreTest
