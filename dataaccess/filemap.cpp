#include "dataaccess/filemap.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/mman.h>

namespace {

// The copy running on this thread, while one runs.  Volatile, and fenced
// below, so that the compiler keeps the stores on either side of the copy.
thread_local sigjmp_buf *volatile t_copy = nullptr;

struct sigaction g_replaced;
std::once_flag g_installOnce;

void onBus(int sig, siginfo_t *info, void *context) {
    (void)context;
    sigjmp_buf *copy = t_copy;
    // si_code > 0: raised by a memory access, not sent by another process.
    if (copy != nullptr && info != nullptr && info->si_code > 0) {
        t_copy = nullptr;
        siglongjmp(*copy, 1);
    }
    // Not a copy's fault: the replaced handler takes it.  A fault happens
    // again when the access is retried on return; a sent signal is sent again.
    sigaction(SIGBUS, &g_replaced, nullptr);
    if (info == nullptr || info->si_code <= 0)
        raise(sig);
}

void install() {
    struct sigaction mine;
    std::memset(&mine, 0, sizeof mine);
    mine.sa_sigaction = onBus;
    // No deferral: the jump back leaves the handler without restoring the
    // signal mask, and a blocked SIGBUS from a later fault would end the
    // process.
    mine.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&mine.sa_mask);
    sigaction(SIGBUS, &mine, &g_replaced);
}

} // namespace

const char *fileMapOpen(int fd, size_t length) {
    if (fd < 0 || length == 0)
        return nullptr;
    std::call_once(g_installOnce, install);
    void *m = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    return m == MAP_FAILED ? nullptr : static_cast<const char *>(m);
}

void fileMapClose(const char *map, size_t length) {
    if (map != nullptr)
        munmap(const_cast<char *>(map), length);
}

bool fileMapCopy(char *to, const char *from, size_t n) {
    sigjmp_buf jump;
    // The mask is not saved: that would cost a system call per copy.
    if (sigsetjmp(jump, 0) != 0)
        return false;
    t_copy = &jump;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(to, from, n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_copy = nullptr;
    return true;
}
