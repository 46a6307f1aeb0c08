// A run's commit in an ODBC data source, told afterwards: the run records
// itself in the data source within that commit (its mark as the note of
// each table it wrote), and its journal keeps the question that lets the
// next process ask the source whether the commit went through
// (util/commitset.h).
#include <strings.h>
#include "dataaccess/adoutil.h"
#include "dataaccess/datsys.h"
#include "dataaccess/twkdat32.h"
#include "platform/ado/provider.h"
#include "util/commitset.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <thread>

using ado::bstr;
using ado::ToNarrow;
using ado::ToWide;
using ado::Variant;

namespace {

const char kQuestionHead[] = "quorra-source-1";

std::string hexOf(const std::string &text) {
    std::string hex;
    char b[3];
    for (unsigned char c : text) {
        snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    return hex;
}

bool fromHex(const std::string &hex, std::string *text) {
    if (hex.size() % 2 != 0)
        return false;
    text->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned v = 0;
        if (sscanf(hex.c_str() + i, "%2x", &v) != 1)
            return false;
        text->push_back((char)v);
    }
    return true;
}

// The full connection texts this process connected with, by their text
// without secrets: a password the run was given in its connection text is
// found where the run found it, without ever being written down.
std::mutex g_connectedLock;
std::map<std::string, std::string> &connected() {
    // Kept to the process's end: a connection may open as the process exits.
    static auto &texts = *new std::map<std::string, std::string>();
    return texts;
}

// The tables this process holds the engine's lock on, by their source's
// text without secrets: the process asking about a killed run's commit may
// itself hold the table on another connection (a run that has opened it),
// which is no sign of that run's session.
std::multiset<std::pair<std::string, std::string>> &heldHere() {
    static std::multiset<std::pair<std::string, std::string>> held;
    return held;
}

std::string describe(const std::string &connect) {
    return "the data source '" + (connect.empty() ? std::string("(none)") : connect) + "'";
}

// The engine's text of a failure, or the object's.
std::string failureText(const ado::ConnectionPtr &c, const ado::ComError &e) {
    std::string text;
    if (c) {
        ado::ErrorsPtr errors = c->Errors();
        for (long i = 0; errors && i < errors->Count(); ++i) {
            std::string d = ToNarrow(errors->Item(i)->Description());
            if (!d.empty())
                text += (text.empty() ? "" : "; ") + d;
        }
    }
    if (text.empty())
        text = ToNarrow(e.Description());
    return text.empty() ? e.ErrorMessage() : text;
}

SourceAnswer decide(const std::string &question, std::string *why) {
    std::vector<std::string> lines;
    for (size_t i = 0; i <= question.size();) {
        size_t end = question.find('\n', i);
        end = end == std::string::npos ? question.size() : end;
        lines.push_back(question.substr(i, end - i));
        i = end + 1;
    }
    std::string connect, token;
    if (lines.size() < 4 || lines[0] != kQuestionHead || !fromHex(lines[1], &connect) || lines[2].empty()) {
        *why = "the journal's question to the data source cannot be read";
        return SourceAnswer::CANNOT_TELL;
    }
    token = lines[2];
    std::string mark = AdoRunMark(token), full = connect;
    {
        std::lock_guard<std::mutex> hold(g_connectedLock);
        auto known = connected().find(connect);
        if (known != connected().end())
            full = known->second;
    }
    ado::ConnectionPtr c;
    try {
        ado::RegisterStandardProviders();
        ADOUTIL_CreateConnection(c);
        c->put_Provider(ToWide(ADOUTIL_ProviderFor(full)));
        c->put_ConnectionString(ToWide(full));
        c->Properties()->Item(u"Prompt")->put_Value(Variant::I4((int32_t)ado::adPromptNever));
        c->Open(bstr(), bstr(), bstr(), -1);
    } catch (const ado::ComError &e) {
        *why = describe(connect) + " could not be opened: " + failureText(c, e);
        return SourceAnswer::CANNOT_TELL;
    }
    int committed = 0, taken = 0;
    std::string changed;
    try {
        ado::CatalogPtr catalog;
        ADOUTIL_CreateCatalog(catalog);
        catalog->put_ActiveConnection(c);
        for (size_t i = 3; i < lines.size(); ++i) {
            if (lines[i].empty())
                continue;
            std::string hexName, present, hexPrior, name, prior;
            size_t a = lines[i].find(' '), b = a == std::string::npos ? a : lines[i].find(' ', a + 1);
            if (b == std::string::npos || !fromHex(lines[i].substr(0, a), &name) ||
                !fromHex(lines[i].substr(b + 1), &prior)) {
                *why = "the journal's question to the data source cannot be read";
                return SourceAnswer::CANNOT_TELL;
            }
            present = lines[i].substr(a + 1, b - a - 1);
            bstr wide = ToWide(name);
            // A session still holding the table (the killed run's, not yet
            // ended by the server) may yet commit: nothing is told then.
            // The server ends a killed client's session at once; a little
            // while is given for that. That session held the lock until it
            // ended, so a connection of this process holds it only once
            // that has: a hold of its own is none of that session's.
            auto ours = [&] {
                std::lock_guard<std::mutex> hold(g_connectedLock);
                return heldHere().count({connect, name}) > 0;
            };
            bool held = false;
            for (int tries = 0; !(held = c->LockTable(wide)) && !ours() && tries < 30; ++tries)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!held && !ours()) {
                *why = "another session of " + describe(connect) + " holds the table '" + name + "'";
                return SourceAnswer::CANNOT_TELL;
            }
            bool there = ADOUTIL_TableExists(catalog->GetTables(), name.c_str()) != 0;
            std::string note = there ? ToNarrow(c->TableNote(wide)) : std::string();
            if (held)
                c->UnlockTable(wide);
            if (there && note == mark)
                ++committed;
            else if (there == (present == "1") && note == prior)
                ++taken;
            else
                changed += (changed.empty() ? "'" : ", '") + name + "'";
        }
        c->Close();
    } catch (const ado::ComError &e) {
        *why = describe(connect) + " did not answer: " + failureText(c, e);
        return SourceAnswer::CANNOT_TELL;
    }
    if (!changed.empty()) {
        *why = "the table " + changed + " of " + describe(connect) +
               " holds neither that run's mark nor what it replaced: another run or a user has changed it since";
        return SourceAnswer::CANNOT_TELL;
    }
    if (committed > 0 && taken > 0) {
        *why = "the tables of " + describe(connect) + " were committed only in part";
        return SourceAnswer::CANNOT_TELL;
    }
    return committed > 0 ? SourceAnswer::COMMITTED : SourceAnswer::NOT_COMMITTED;
}

// The library's own recoveries ask through the same decider as the
// programs' (each keeps its own copy of the commit code).
struct Registered {
    Registered() { SetSourceDecider(&decide); }
} g_registered;

} // namespace

std::string AdoRunMark(const std::string &token) { return "quorra run " + token; }

namespace {

// Whether a driver that splits the text at every ';' outside braces (as
// ODBC does, knowing no quotes) finds a password item in it: one hidden in
// a quoted value of another item ("UID='x;PWD=secret;'").
bool secretForAnotherReader(const std::string &text) {
    size_t start = 0;
    int braces = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        char c = i < text.size() ? text[i] : ';';
        if (c == '{')
            ++braces;
        else if (c == '}' && braces > 0)
            --braces;
        if (c != ';' || braces > 0)
            continue;
        std::string item = text.substr(start, i - start);
        start = i + 1;
        std::string key = item.substr(0, item.find('='));
        key.erase(0, key.find_first_not_of(' '));
        key.erase(key.find_last_not_of(' ') + 1);
        if (strcasecmp(key.c_str(), "PWD") == 0 || strcasecmp(key.c_str(), "Password") == 0)
            return true;
    }
    return false;
}

} // namespace

std::string AdoWithoutSecrets(const std::string &connect) {
    std::string out = ToNarrow(ado::WithoutItem(ado::WithoutItem(ToWide(connect), u"PWD"), u"Password"));
    // What another reader would take for a password stays out whole: the
    // text is not kept at all then.
    if (secretForAnotherReader(out))
        return std::string();
    return out.empty() ? out : out + ";";
}

void AdoConnectedWith(const std::string &connect) {
    std::lock_guard<std::mutex> hold(g_connectedLock);
    connected()[AdoWithoutSecrets(connect)] = connect;
}

void AdoHeldHere(const std::string &connect, const std::string &table, bool held) {
    std::lock_guard<std::mutex> hold(g_connectedLock);
    std::pair<std::string, std::string> key{AdoWithoutSecrets(connect), table};
    if (held)
        heldHere().insert(key);
    else if (heldHere().find(key) != heldHere().end())
        heldHere().erase(heldHere().find(key));
}

std::string AdoCommitQuestion(const std::string &connect, const std::string &token,
                              const std::vector<AdoMarkedTable> &tables) {
    std::string q = std::string(kQuestionHead) + "\n" + hexOf(AdoWithoutSecrets(connect)) + "\n" + token;
    for (auto &t : tables)
        q += "\n" + hexOf(t.name) + " " + (t.present ? "1" : "0") + " " + hexOf(t.prior);
    return q;
}

extern "C" int DATUTIL_CommitWentThrough(const char *question, char *why, int whySize) {
    std::string said;
    SourceAnswer answer = decide(question ? question : "", &said);
    if (why && whySize > 0)
        snprintf(why, (size_t)whySize, "%s", said.c_str());
    return answer == SourceAnswer::COMMITTED ? 1 : answer == SourceAnswer::NOT_COMMITTED ? 0 : -1;
}
