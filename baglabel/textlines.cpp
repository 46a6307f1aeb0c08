#include "baglabel/textlines.h"

#include <cerrno>
#include <cstring>

bool TextLineReader::open(const std::string& path)
{
    close();
    f_ = std::fopen(path.c_str(), "rb");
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
    return "Cannot read '" + path + "': " + std::strerror(e);
}
