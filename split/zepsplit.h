// The splitter: divides a run's submission file, bag file, production file
// and output database into Direct and Residue parts beside each input.
//
// Each step reads its input once and writes both parts; it answers 1 when
// done and 0 or a negative number when not, with the reason in the error
// text. A step that fails closes what it opened and leaves its input in
// place; its parts are written under temporary names and take their own
// names only when the step went through, so a failed step leaves none. With the delete-originals flag set, each of
// the three file steps deletes its input after a successful split; the
// output database is never deleted.
//
// The text files are those of the original platform: lines are read with LF
// or CR LF line ends and written with CR LF.
#ifndef SPLIT_ZEPSPLIT_H
#define SPLIT_ZEPSPLIT_H

#include <string>
#include <string_view>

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
    enum { RESULT_DONE = 1, RESULT_TABLE_NOT_OPEN = 0, RESULT_FAILED = -1, RESULT_BAD_RECORD = -2 };

    ZEPSplit() = default;
    virtual ~ZEPSplit();

    void SetDeleteOriginals(bool on) { deleteOriginals_ = on; }
    bool GetDeleteOriginals() const { return deleteOriginals_; }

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
    int checkOwnOutputs(const SplitOutputNames& names, const char* path);
    int openStep(SplitKind kind, const char* path, StepFiles& files);
    int finishStep(StepFiles& files, const char* path);
    int splitKeyedFile(SplitKind kind, const char* path);
    int fail(int result, std::string text);
    void deleteInput(const char* path);

    bool deleteOriginals_ = false;
    std::string errorText_;
};

#endif
