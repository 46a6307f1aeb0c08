// Picking one value out of an ODBC connection text (key=value;key=value).
#include "dataaccess/datint.h"

#include <cctype>
#include <cstring>
#include <strings.h>

// Walks the items from left to right and compares keys without regard to case; the first match
// wins. Returns 1 with the value in out, 0 when the key is absent, -1 when the value does not fit;
// out is written only on 1.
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
        // The whole key must be followed at once by '=', so DB does not match DBQ=x.
        if (i == k && p[k] == '=')
            value = p + k + 1;
        const char *end = strchr(value ? value : p, ';');
        if (!end)
            end = (value ? value : p) + strlen(value ? value : p);
        if (value) {
            size_t n = (size_t)(end - value);
            // A len of 4 takes at most 3 characters and the NUL; len is tested first because 0 - 1
            // would wrap to a huge size.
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

std::string datMaskSecrets(const std::string &text) {
    std::string out = text;
    for (const char *key : {"PWD=", "Password="}) {
        size_t klen = strlen(key);
        for (size_t i = 0; i + klen <= out.size(); ++i) {
            if (strncasecmp(out.c_str() + i, key, klen) != 0)
                continue;
            // The key starts an item (or a line of a message).
            if (i > 0 && strchr("; \"\n{", out[i - 1]) == nullptr)
                continue;
            // The value runs to the next semicolon or the end of the text: pwd=xy;DB=c becomes
            // pwd=****;DB=c.
            size_t v = i + klen, end = out.find(';', v);
            if (end == std::string::npos)
                end = out.size();
            if (end > v)
                out.replace(v, end - v, "****");
            i = v;
        }
    }
    return out;
}
