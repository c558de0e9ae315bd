#pragma once

// For the fuzz targets that parse JSON with Qt: Qt 5.15's parser loses the array or object of a key that
// appears twice in one object. That leak is the library's, not the code under test; matching it needs
// full stacks through Qt's frames. Included by the target's one source file.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:QJsonDocument::fromJson\n";
}
