/* Inside the layer: a libisofs stream over a file descriptor. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct iso_stream;

/* A stream of `size` bytes read from a duplicate of `fd`; `serial` tells
 * streams apart. Returns ISO_SUCCESS (1) or a libisofs error code. */
int bootdisk_fd_stream_new(int fd, int64_t size, uint64_t serial, struct iso_stream **out);

#ifdef __cplusplus
}
#endif
