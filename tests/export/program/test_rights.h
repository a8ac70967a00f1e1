// Running the tests as root: file modes must still shut a process out where a test needs them to.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Takes away the calling thread's right to pass over file modes (root's CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH), so that a directory of mode 0 is shut to it as to any user. For a
// child process of its own. Returns false when the rights cannot be changed.
inline bool give_up_overriding_modes() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        data[0].effective &= ~(1u << capability);
    }
    return syscall(SYS_capset, &header, data) == 0;
}
