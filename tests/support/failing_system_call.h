// Makes one system call fail for this process and every program it starts, as a kernel that
// lacks it or refuses it would.
#pragma once

// Installs a seccomp filter under which system call `number` fails with `error`. Returns false
// when the filter cannot be installed here.
bool make_system_call_fail(long number, int error);
