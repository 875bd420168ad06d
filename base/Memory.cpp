/*
 * Asks glibc to release freed heap pages; on other libraries it does nothing.
 */
#include "base/Memory.h"

#include <malloc.h>

namespace tarn
{

void returnFreedMemory()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

} // namespace tarn
