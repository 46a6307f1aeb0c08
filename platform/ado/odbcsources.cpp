#include "platform/ado/odbcsources.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/ado/provider.h"

namespace ado {

namespace {

std::string trimmed(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return std::string();
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

bool sameNoCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = (char)(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
};

// The sections of one odbc.ini as the driver manager reads it: "[name]"
// starts one, "key = value" lines fill it, '#' and ';' start comments.
std::vector<Section> readSections(const std::string &path) {
    std::vector<Section> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::string t = trimmed(line);
        if (t.empty() || t[0] == '#' || t[0] == ';')
            continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            out.push_back(Section{trimmed(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)), {}});
            continue;
        }
        size_t eq = t.find('=');
        if (out.empty() || eq == std::string::npos)
            continue;
        out.back().entries.emplace_back(trimmed(t.substr(0, eq)), trimmed(t.substr(eq + 1)));
    }
    return out;
}

// The user's home folder as unixODBC finds it: the password file's first.
std::string homeFolder() {
    if (const passwd *pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    if (const char *h = std::getenv("HOME"); h != nullptr && *h != '\0')
        return h;
    return std::string();
}

// A value as a connection text carries it: in braces where it holds a
// separator or a brace.
bstr connectionValue(const std::string &v) {
    bstr w = Utf8ToWide(v);
    if (w.find_first_of(u";{}") == bstr::npos && (w.empty() || (w.front() != u' ' && w.back() != u' ')))
        return w;
    bstr out = u"{";
    for (char16_t c : w) {
        out += c;
        if (c == u'}')
            out += u'}';
    }
    return out + u"}";
}

} // namespace

std::vector<std::string> SourceFiles() {
    std::vector<std::string> files;
    if (const char *user = std::getenv("ODBCINI"); user != nullptr && *user != '\0')
        files.push_back(user);
    else
        files.push_back(homeFolder() + "/.odbc.ini");
    if (const char *sys = std::getenv("ODBCSYSINI"); sys != nullptr && *sys != '\0')
        files.push_back(std::string(sys) + "/odbc.ini");
    else
        files.push_back("/etc/odbc.ini");
    if (files[1] == files[0])
        files.pop_back();
    return files;
}

DefinedSource FindDefinedSource(const std::string &dsn) {
    DefinedSource found;
    for (const std::string &file : SourceFiles()) {
        found.lookedIn += (found.lookedIn.empty() ? "" : " or ") + file;
        if (found.found)
            continue;
        for (const Section &s : readSections(file)) {
            if (!sameNoCase(s.name, dsn))
                continue;
            found.found = true;
            for (const auto &e : s.entries) {
                if (sameNoCase(e.first, "Driver"))
                    found.driver = e.second;
                else if (sameNoCase(e.first, "Description"))
                    found.description = e.second;
                else
                    found.items.push_back(e);
            }
            break;
        }
    }
    return found;
}

std::vector<std::string> DefinedSourceNames() {
    std::vector<std::string> names;
    for (const std::string &file : SourceFiles())
        for (const Section &s : readSections(file)) {
            bool seen = sameNoCase(s.name, "ODBC Data Sources") || sameNoCase(s.name, "Default");
            for (const std::string &n : names)
                seen = seen || sameNoCase(n, s.name);
            if (!seen)
                names.push_back(s.name);
        }
    return names;
}

bstr DirectConnection(const bstr &connectionString, const DefinedSource &source) {
    bstr out = u"DRIVER=" + connectionValue(source.driver);
    bstr ignored;
    for (const auto &e : source.items) {
        bstr key = Utf8ToWide(e.first);
        if (key.empty() || ConnectionItem(connectionString, key, ignored))
            continue;
        out += u";" + key + u"=" + connectionValue(e.second);
    }
    bstr own = WithoutItem(connectionString, u"DSN");
    if (!own.empty())
        out += u";" + own;
    return out;
}

bool ResolveUnfoundSource(const bstr &connectionString, bstr &direct, std::string &why) {
    bstr dsn, ignored;
    why.clear();
    if (!ConnectionItem(connectionString, u"DSN", dsn) || dsn.empty() ||
        ConnectionItem(connectionString, u"DRIVER", ignored))
        return false;
    std::string name = WideToUtf8(dsn);
    DefinedSource source = FindDefinedSource(name);
    if (source.found && !source.driver.empty()) {
        direct = DirectConnection(connectionString, source);
        return true;
    }
    why = source.found ? "the data source '" + name + "' names no Driver in " + source.lookedIn
                       : "the data source '" + name + "' is not defined in " + source.lookedIn;
    return false;
}

} // namespace ado
