/*
 * Assembles a short BPF program around the requested call number and hands it to the kernel
 * through prctl, for the architecture chosen at compile time.
 */
#include "failing_system_call.h"

#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

namespace {

#if defined(__x86_64__)
constexpr unsigned THIS_ARCHITECTURE = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned THIS_ARCHITECTURE = AUDIT_ARCH_AARCH64;
#else
// Zero marks an unsupported architecture, for which no filter is installed.
constexpr unsigned THIS_ARCHITECTURE = 0;
#endif

} // namespace

bool make_system_call_fail(long number, int error) {
    if (THIS_ARCHITECTURE == 0) {
        return false;
    }
    // Call numbers differ between architectures, so a foreign one is allowed before the number is
    // compared.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, THIS_ARCHITECTURE, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without no_new_privs, an unprivileged process may not install a filter; once installed, it
    // cannot be removed.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
