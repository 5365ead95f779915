/* Preloaded into the 32-bit Wine that tools/wine32 runs under qemu-i386: mmap with
   MAP_FIXED_NOREPLACE must fail with EEXIST when the range is taken, but qemu-user 7.2
   treats the flag as a hint and maps elsewhere, which makes Wine's start-up take a minute
   or fail. This puts the failure back. No C library: system calls through int $0x80. */
#define MAP_FIXED_NOREPLACE 0x100000
#define SYS_munmap 91
#define SYS_mmap2 192
#define EEXIST 17
#define EINVAL 22

extern int *__errno_location(void);

/* The call's number and its six arguments, from memory: every register but esp is taken. */
static long system_call6(long number, long a, long b, long c, long d, long e, long f) {
    long words[7] = {a, b, c, d, e, f, number};
    long result;
    __asm__ volatile("push %%ebp\n\t"
                     "push %%ebx\n\t"
                     "mov 4(%%eax), %%ecx\n\t"
                     "mov 8(%%eax), %%edx\n\t"
                     "mov 12(%%eax), %%esi\n\t"
                     "mov 16(%%eax), %%edi\n\t"
                     "mov 20(%%eax), %%ebp\n\t"
                     "mov 0(%%eax), %%ebx\n\t"
                     "mov 24(%%eax), %%eax\n\t"
                     "int $0x80\n\t"
                     "pop %%ebx\n\t"
                     "pop %%ebp"
                     : "=a"(result)
                     : "a"(words)
                     : "ecx", "edx", "esi", "edi", "memory");
    return result;
}

static void *map(void *address, unsigned long length, int protection, int flags, int fd,
                 unsigned long long offset) {
    /* Wine reads a section at an offset within a page when mmap refuses it. */
    if (offset & 4095) {
        *__errno_location() = EINVAL;
        return (void *)-1;
    }
    long result = system_call6(SYS_mmap2, (long)address, (long)length, protection, flags, fd,
                               (long)(offset >> 12));
    if ((unsigned long)result > -4096UL) {
        *__errno_location() = (int)-result;
        return (void *)-1;
    }
    if ((flags & MAP_FIXED_NOREPLACE) && (void *)result != address) {
        system_call6(SYS_munmap, result, (long)length, 0, 0, 0, 0);
        *__errno_location() = EEXIST;
        return (void *)-1;
    }
    return (void *)result;
}

void *mmap(void *address, unsigned long length, int protection, int flags, int fd, long offset) {
    return map(address, length, protection, flags, fd, (unsigned long long)(unsigned long)offset);
}

void *mmap64(void *address, unsigned long length, int protection, int flags, int fd,
             long long offset) {
    return map(address, length, protection, flags, fd, (unsigned long long)offset);
}
