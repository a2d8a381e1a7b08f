/* The yardstick for whole-program STL runs: writes the given number of bytes to a file with
 * plain 8 MiB write() calls, as fast as one thread can hand them to the kernel.
 * Usage: write_reference BYTES FILE */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: write_reference BYTES FILE\n");
        return 2;
    }
    long long left = atoll(argv[1]);
    const size_t block = (size_t)8 << 20;
    char *buffer = malloc(block);
    if (!buffer || left < 0)
        return 2;
    memset(buffer, 'x', block);
    const int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        perror(argv[2]);
        return 1;
    }
    while (left > 0) {
        const size_t n = left < (long long)block ? (size_t)left : block;
        const ssize_t done = write(fd, buffer, n);
        if (done <= 0) {
            perror("write");
            return 1;
        }
        left -= done;
    }
    if (close(fd) != 0) {
        perror("close");
        return 1;
    }
    free(buffer);
    return 0;
}
