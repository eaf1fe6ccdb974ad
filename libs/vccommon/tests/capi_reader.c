/* Reads a configuration through the C interface, as C code does. */
#include <string.h>

#include "config/config_capi.h"

#include "capi_reader.h"

/* Reads one key as text, int and bool into out. The handle is closed before returning, so the
   caller holds nothing. */
int capi_read(const char* path, const char* key, struct capi_values* out) {
    void* conf = config_open(path);
    if (conf == NULL) {
        return 0;
    }
    config_read_string(conf, key, out->text, &out->length);
    config_read_string(conf, key, out->text_no_length, NULL);
    config_read_int(conf, key, &out->number);
    config_read_bool(conf, key, &out->flag);
    /* Null arguments do nothing. */
    config_read_string(NULL, key, out->text, &out->length);
    /* These calls come after the real reads, so a stray write would show in out. */
    config_read_string(conf, NULL, out->text, &out->length);
    config_read_int(conf, key, NULL);
    config_read_bool(NULL, key, &out->flag);
    config_close(conf);
    config_close(NULL);
    return 1;
}

int capi_open_null(void) { return config_open(NULL) == NULL; }
