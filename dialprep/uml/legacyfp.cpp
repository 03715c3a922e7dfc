// kelvo-uml-legacy-fp PROGRAM [ARG...]: runs PROGRAM (linux.uml) with the x86 XSAVE register
// set hidden from ptrace (PTRACE_GETREGSET/SETREGSET of NT_X86_XSTATE fail with EIO).
//
// Debian's user-mode-linux 6.1 moves its processes' floating-point state through that register
// set with a buffer of the size of the AVX state; a host whose processors have AVX-512 or AMX
// keeps a larger one and refuses the buffer ("userspace - ptrace set fp regs failed, errno =
// 14", and the guest's init dies). Without the register set UML falls back on the legacy FXSR
// state (x87 and SSE registers), which every x86-64 host takes; run.sh asks the guest's C
// library not to use AVX then.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace {

constexpr unsigned kNtX86Xstate = 0x202;

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelvo-uml-legacy-fp PROGRAM [ARG...]\n");
        return 2;
    }
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ptrace, 0, 6),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PTRACE_GETREGSET, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PTRACE_SETREGSET, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kNtX86Xstate, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("kelvo-uml-legacy-fp: seccomp");
        return 1;
    }
    execvp(argv[1], argv + 1);
    std::perror("kelvo-uml-legacy-fp: exec");
    return 1;
}
