#include "baglabel/textlines.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "util/regularfile.h"

bool TextLineReader::open(const std::string& path)
{
    close();
    // A folder or a FIFO named as a bag file or customer table is refused
    // at once: a FIFO would hold the program at its opening.
    int fd = OpenRegularFileForReading(path.c_str());
    if (fd < 0) return false;
    f_ = fdopen(fd, "rb");
    if (!f_) {
        int e = errno;
        ::close(fd);
        errno = e;
    }
    return f_ != nullptr;
}

bool TextLineReader::next(std::string& line)
{
    line.clear();
    if (!f_) return false;
    int c;
    bool any = false;
    while ((c = std::getc(f_)) != EOF) {
        any = true;
        if (c == '\n') break;
        line += static_cast<char>(c);
    }
    if (!any) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool TextLineReader::failed() const
{
    return f_ && std::ferror(f_);
}

void TextLineReader::close()
{
    if (f_) std::fclose(f_);
    f_ = nullptr;
}

std::string fileErrorText(const std::string& path)
{
    int e = errno;
    return "Cannot read '" + path + "': " + RegularFileErrorText(e);
}
