/* A libisofs stream over a file descriptor: the data of one of the layer's
 * streams, read with pread. Written in C: libisofs' stream class has a member
 * named "class". */
#include <stdint.h>
#include <sys/types.h>

#include <libisofs/libisofs.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/com/linux/iso_fd_stream.h"

/* Distinct from the file system ids libisofs uses itself (1 to 5). */
#define FD_STREAM_FS_ID 0x62647374u

/* State of one stream. The size is fixed at creation, and the position is kept here because pread
   neither uses nor moves the descriptor's own offset. */
struct fd_stream {
    int fd;
    off_t size;
    off_t position;
    ino_t serial;
};

/* Rewinds, so each opening delivers the data from the start, as fd_is_repeatable promises. */
static int fd_open(IsoStream *stream) {
    struct fd_stream *d = stream->data;
    d->position = 0;
    return ISO_SUCCESS;
}

/* Keeps the descriptor, since the stream may be opened again; fd_free closes it. */
static int fd_close(IsoStream *stream) {
    (void)stream;
    return ISO_SUCCESS;
}

static off_t fd_get_size(IsoStream *stream) {
    return ((struct fd_stream *)stream->data)->size;
}

static int fd_read(IsoStream *stream, void *buffer, size_t count) {
    struct fd_stream *d = stream->data;
    size_t done = 0;
    if (d->position >= d->size) return 0;
    /* Cuts the request at the end: with size 5000 and position 4096, a request for 2048 becomes
       904, and the next call returns 0. */
    if ((off_t)count > d->size - d->position) count = (size_t)(d->size - d->position);
    while (done < count) {
        ssize_t n = pread(d->fd, (char *)buffer + done, count - done, d->position + (off_t)done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return ISO_FILE_READ_ERROR; /* an error, or the file shrank */
        done += (size_t)n;
    }
    /* Moves only after the whole request has been read, so a failed read leaves the position
       unchanged. */
    d->position += (off_t)done;
    return (int)done;
}

static int fd_is_repeatable(IsoStream *stream) {
    (void)stream;
    return 1;
}

/* libisofs takes streams with equal ids for the same content, so the serial has to differ between
   streams. */
static void fd_get_id(IsoStream *stream, unsigned int *fs_id, dev_t *dev_id, ino_t *ino_id) {
    *fs_id = FD_STREAM_FS_ID;
    *dev_id = 0;
    *ino_id = ((struct fd_stream *)stream->data)->serial;
}

/* Frees only the private state and the duplicate descriptor; libisofs frees the IsoStream itself
   after this call. */
static void fd_free(IsoStream *stream) {
    struct fd_stream *d = stream->data;
    close(d->fd);
    free(d);
}

static int fd_update_size(IsoStream *stream) {
    (void)stream;
    return ISO_SUCCESS;
}

static IsoStreamIface fd_stream_class = {
    1, "user", fd_open, fd_close, fd_get_size, fd_read, fd_is_repeatable, fd_get_id, fd_free,
    fd_update_size, NULL, NULL, NULL,
};

int bootdisk_fd_stream_new(int fd, int64_t size, uint64_t serial, IsoStream **out) {
    IsoStream *stream;
    struct fd_stream *d;
    /* The duplicate lets the caller close its own descriptor independently, and is not inherited
       across exec. */
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return ISO_FILE_ERROR;
    stream = malloc(sizeof *stream);
    d = malloc(sizeof *d);
    /* free accepts null, so one path cleans up whichever allocation succeeded. */
    if (!stream || !d) {
        free(stream);
        free(d);
        close(copy);
        return ISO_OUT_OF_MEM;
    }
    d->fd = copy;
    d->size = (off_t)size;
    d->position = 0;
    d->serial = (ino_t)serial;
    stream->class = &fd_stream_class;
    /* This single reference belongs to the caller until a file node takes it over. */
    stream->refcount = 1;
    stream->data = d;
    *out = stream;
    return ISO_SUCCESS;
}
