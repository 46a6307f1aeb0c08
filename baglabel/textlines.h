// Line-by-line reading of the plug-in's text files, which may end their
// lines with CR LF or LF alone: a line never keeps its CR.
#ifndef BAGLABEL_TEXTLINES_H
#define BAGLABEL_TEXTLINES_H

#include <cstdio>
#include <string>

class TextLineReader {
public:
    TextLineReader() = default;
    ~TextLineReader() { close(); }
    TextLineReader(const TextLineReader&) = delete;
    TextLineReader& operator=(const TextLineReader&) = delete;

    // False with errno set when the file cannot be opened or is not a
    // regular file (EISDIR for a folder, EINVAL for a FIFO or a device).
    bool open(const std::string& path);
    // The next line without its end; false at the end of the file. A last
    // line without a line end still counts as a line.
    bool next(std::string& line);
    // True once a read failed (as opposed to reaching the end).
    bool failed() const;
    void close();

private:
    std::FILE* f_ = nullptr;
};

// The system's text for the last failure of a file operation on path.
std::string fileErrorText(const std::string& path);

#endif
