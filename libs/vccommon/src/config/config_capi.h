#ifndef VCCOMMON_CONFIG_CAPI_H
#define VCCOMMON_CONFIG_CAPI_H

/* Read access to an INI configuration file from C, by dotted keys ("section.key"). */

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

/* Null when name is null or the file cannot be loaded. */
void* config_open(const char* name);
void config_close(void* pobj);
/* Copies the text (surrounding double quotes removed) with its terminating zero; value must hold
   it. An empty or missing value leaves value and *length unchanged; length may be null. */
void config_read_string(void* pobj, const char* key, char* value, int* length);
/* A missing key or a text that does not convert leaves *value unchanged. */
void config_read_int(void* pobj, const char* key, int* value);
void config_read_bool(void* pobj, const char* key, bool* value);

#ifdef __cplusplus
}
#endif

#endif
