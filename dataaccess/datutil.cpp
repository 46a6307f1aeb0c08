// Picking one value out of an ODBC connection text (key=value;key=value).
#include "dataaccess/twkdat32.h"

#include <cctype>
#include <cstring>

extern "C" int DATUTIL_ParseODBC(const char *conn, const char *key, char *out, int len) {
    if (!conn || !key)
        return 0;
    size_t k = strlen(key);
    const char *p = conn;
    for (;;) {
        const char *value = nullptr;
        size_t i = 0;
        while (i < k && p[i] && toupper((unsigned char)p[i]) == toupper((unsigned char)key[i]))
            ++i;
        if (i == k && p[k] == '=')
            value = p + k + 1;
        const char *end = strchr(value ? value : p, ';');
        if (!end)
            end = (value ? value : p) + strlen(value ? value : p);
        if (value) {
            size_t n = (size_t)(end - value);
            if (len <= 0 || n > (size_t)len - 1)
                return -1;
            memcpy(out, value, n);
            out[n] = '\0';
            return 1;
        }
        if (!*end)
            return 0;
        p = end + 1;
    }
}
