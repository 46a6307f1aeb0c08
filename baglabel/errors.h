// The one kind of failure of the bag-label program: raised by the failing
// operation, caught by the command that started it, which shows the text and
// leaves the program running (at start-up the program ends instead).
#ifndef BAGLABEL_ERRORS_H
#define BAGLABEL_ERRORS_H

#include <stdexcept>
#include <string>

class BagLabelError : public std::runtime_error {
public:
    enum Code {
        NotOpen = 1,         // an operation that needs a loaded bag file
        BadRecord = 2,       // a bag-file or customer line with the wrong field count
        UnknownFormat = 3,   // an item format code outside the table
        FileError = 4,       // a file that cannot be opened or read
        LibraryError = 5,    // the lookup library cannot be loaded or lacks a function
        NoLabelsPerPage = 6, // a page layout without a label slot
        FontError = 7,       // a font face name that does not fit
        PrintError = 8,      // the print destination failed
        OutOfBounds = 9      // a label index outside the list
    };
    BagLabelError(Code code, const std::string& text) : std::runtime_error(text), code_(code) {}
    Code code() const { return code_; }

private:
    Code code_;
};

// The title of every message box of the program.
extern const char* const kProgramTitle;  // "QuorraVizOdaverur"

#endif
