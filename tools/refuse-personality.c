/* Runs a command under a seccomp filter that refuses personality(ADDR_NO_RANDOMIZE) with
 * EPERM, as a container's default seccomp profile does, so that the tests can be seen to
 * skip rather than fail there. Every other call, and personality with other values, is
 * let through. Usage: refuse-personality COMMAND [ARGUMENTS...] */
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define NATIVE_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NATIVE_AUDIT_ARCH AUDIT_ARCH_AARCH64
#else
#error "no audit architecture known for this processor"
#endif

int main(int argc, char *argv[]) {
    if (argc < 2) {
        fputs("usage: refuse-personality COMMAND [ARGUMENTS...]\n", stderr);
        return 2;
    }
    struct sock_filter filter[] = {
        /* Calls of another architecture's numbering pass: they are not the ones named. */
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_AUDIT_ARCH, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_personality, 0, 3),
        /* The low half of the first argument: the persona asked for. */
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ADDR_NO_RANDOMIZE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
    /* Without privileges, a filter may be installed only by a process that can gain none. */
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        perror("refuse-personality: cannot install the filter");
        return 125;
    }
    execvp(argv[1], argv + 1);
    perror("refuse-personality: cannot run the command");
    return 127;
}
