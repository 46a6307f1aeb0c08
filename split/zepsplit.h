// The splitter: divides a run's submission file, bag file, production file
// and output database into Direct and Residue parts beside each input.
//
// Each step reads its input once and writes both parts; it answers 1 when
// done and 0 or a negative number when not, with the reason in the error
// text. A step that fails closes what it opened and leaves its input in
// place. Its parts are written into a private folder beside their names
// (util/stagedfiles.h) and take their names only when the set they belong
// to goes through: one step alone, or every step between Begin and Commit,
// so that a split that fails, is stopped or is killed leaves all earlier
// parts as they were and no new one. With the delete-originals flag set,
// the three file steps' inputs are deleted once their set is in place; the
// output database is never deleted.
//
// The text files are those of the original platform: lines are read with LF
// or CR LF line ends and written with CR LF.
#ifndef SPLIT_ZEPSPLIT_H
#define SPLIT_ZEPSPLIT_H

#include <csignal>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class StagedFiles;
class TableLock;

// ---- helpers on 8-bit texts

// Directory (up to and including the last '/', or when there is none the
// last '\'), base name (the rest up to its last '.') and extension (after
// that '.').
struct SplitPathParts {
    std::string directory;
    std::string baseName;
    std::string extension;
};
SplitPathParts SplitPath(std::string_view path);

// Head: the first 3 characters. Tail: the rest, "00" for a key of 3
// characters or fewer, with "0" appended when it is a single character.
struct SplitKeyParts {
    std::string head;
    std::string tail;
};
SplitKeyParts SplitKey(std::string_view key);

bool IsExcludedHead(std::string_view head);
bool IsDirectKey(std::string_view key);
bool IsZeroTailKey(std::string_view key);
bool IsExcludedZeroTailKey(std::string_view key);

// Removes trailing blanks, carriage returns and line feeds in place.
void TrimRight(std::string& text);

// The two output paths of one input: Direct first.
enum class SplitKind { Zep, Bag, Production, Database };
struct SplitOutputNames {
    std::string direct;
    std::string residue;
};
SplitOutputNames SplitOutputPaths(SplitKind kind, std::string_view input);

class ZEPSplit {
public:
    enum {
        RESULT_DONE = 1,
        RESULT_TABLE_NOT_OPEN = 0,
        RESULT_FAILED = -1,
        RESULT_BAD_RECORD = -2,
        RESULT_STOPPED = -3
    };

    ZEPSplit();
    virtual ~ZEPSplit();

    void SetDeleteOriginals(bool on) { deleteOriginals_ = on; }
    bool GetDeleteOriginals() const { return deleteOriginals_; }

    // A step ends with RESULT_STOPPED, between two records, once the flag
    // (set by a signal handler) is not 0; null for none.
    void SetStopFlag(const volatile std::sig_atomic_t* flag) { stop_ = flag; }

    // The steps from Begin to Commit are one set: Commit puts every part in
    // place together (then deletes the inputs when the flag is set), and
    // answers 1, or -1 with the error text, every part then staying as it
    // was. A step that fails or is stopped drops the whole set, and so do
    // Discard and the splitter's end.
    void Begin();
    // Holds the folder of `path` for the set from Begin (finishing first
    // what a program that ended left there): 1, or -1 with the error text,
    // which names the run that holds it.
    int Hold(const char* path);
    int Commit();
    void Discard();

    int SplitZepFile(const char* path);
    int SplitBagFile(const char* path);
    int SplitProductionFile(const char* path);
    int SplitOutputDatabase(const char* path, bool quoteAllFields, char delimiter);

    // Refuses, before anything is written, a run in which an output of one
    // step would be one of the four inputs (a bag file named D123.bag is its
    // own Direct output). 1 when none is; otherwise -1 with the error text.
    int CheckOutputs(const char* zepPath, const char* bagPath, const char* productionPath,
                     const char* databasePath);

    // The text of the last failure.
    const std::string& GetErrorText() const { return errorText_; }

private:
    struct StepFiles;
    class StepSet;
    int checkOwnOutputs(const SplitOutputNames& names, const char* path);
    // Holds the part table `name` for this split's set as every writer of
    // it holds it (util/tablelock.h): 1, or -1 with the error text naming
    // its writer.
    int holdPart(const std::string& name);
    // The staged name of an output in the current set, whose folder it
    // holds; empty with the error text set when it cannot be had.
    std::string stagedOutput(const std::string& name);
    int openStep(SplitKind kind, const char* path, StepFiles& files);
    int finishStep(StepFiles& files, const char* path);
    int splitKeyedFile(SplitKind kind, const char* path);
    int fail(int result, std::string text);
    bool stopped() const { return stop_ != nullptr && *stop_ != 0; }

    bool deleteOriginals_ = false;
    const volatile std::sig_atomic_t* stop_ = nullptr;
    std::string errorText_;
    // The set being written: from Begin, or for one step alone.
    std::unique_ptr<StagedFiles> set_;
    // A step of the set failed: it can no longer go in place.
    bool setFailed_ = false;
    // Inputs to delete once the set is in place.
    std::vector<std::string> inputsToDelete_;
    // The set's staged parts and the names they are written for: a
    // failure's text names a part by its own place, never by its stage.
    std::vector<std::pair<std::string, std::string>> stagedNames_;
    // The part tables the set replaces, held until it is in place or gone.
    std::vector<std::unique_ptr<TableLock>> partLocks_;
};

#endif
