// Parses a TOLK reply value into a cJSON tree: JSON values, and brace lists that are objects
// ({"k":v,...}) or lists of quoted strings ({"a","b"}). Null when the text is rejected; the
// caller frees the tree with cJSON_Delete.
#pragma once

struct cJSON;

cJSON* cTOLK_Parse(const char* text);
