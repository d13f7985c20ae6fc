// The few operating-system hooks the C library's formatter can reach. vsnprintf into a fixed buffer never
// grows its output, so none of these is called on the paths the benchmark runs; they exist so the image
// links, and they fail the way the library expects when there is no operating system.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#undef errno
extern "C" int errno;

extern "C" {

// There is no heap: every request for more memory fails.
void* _sbrk(ptrdiff_t iIncrement) {
    (void)iIncrement;
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
}

}  // extern "C"
