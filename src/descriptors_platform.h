// What the descriptor layer asks of the platform: each system has a file of its own.
#ifndef TOLVAK_DESCRIPTORS_PLATFORM_H
#define TOLVAK_DESCRIPTORS_PLATFORM_H

// Sleeps until fd can be read, or written; 0, or why it cannot be waited on.
int wait_until_ready(int fd, bool writing);

// Why the last write failed, as an errno value.
int write_failure();

#endif
