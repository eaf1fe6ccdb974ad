/*
 * Lets C++ call the C reader: extern "C" keeps the names unmangled, and stdbool.h gives C its
 * bool.
 */
#ifndef CAPI_READER_H
#define CAPI_READER_H

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

struct capi_values {
    char text[64];
    char text_no_length[64];
    int length;
    int number;
    bool flag;
};

/* 0 when the file cannot be opened. */
int capi_read(const char* path, const char* key, struct capi_values* out);
int capi_open_null(void);

#ifdef __cplusplus
}
#endif

#endif
