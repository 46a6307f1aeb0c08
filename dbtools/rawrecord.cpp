/*
 * Reads a file of fixed-length records or of text lines as records of one length, a page of them
 * at a time. Opening settles the record count, from the file size or by scanning for line ends;
 * GetRecord then loads the page it needs into the buffers and hands out a pointer into them. A new
 * record length discards the loaded page, so pointers obtained earlier must not be used after it.
 */
#include "dbtools/rawrecord.h"

#include <cstdlib>

#include "core/convert.h"
#include "core/dat.h"

void RawRecordStream::OpenNamed(const KPString& name)
{
    if (is_open())
        close();
    clear();
    name_ = name;
    // Binary in both modes: line ends are taken apart by the reader itself,
    // and a '\r' before a '\n' is dropped there.
    open(name.c_str(), std::ios::in | std::ios::binary);
}

RawRecordFile::RawRecordFile()
    : lineMode_(false), cutShort_(false), fileSize_(-1), recordLength_(DefaultLength),
      loadedPage_(-1), recordCount_(-1)
{
    makeBuffers();
}

void RawRecordFile::makeBuffers()
{
    buffers_.assign(PageRecords, std::string());
    if (recordLength_ > 0)
        for (std::string& b : buffers_)
            b.assign(static_cast<size_t>(recordLength_), ' ');
}

bool RawRecordFile::Open(DAT* table)
{
    // A negative size is as meaningless as none: the length stays, so that
    // no buffer is ever made for a length of 0 or less.
    long size = std::strtol(table->GetOption("RecordSize").c_str(), nullptr, 10);
    if (size > 0 && size != recordLength_) {
        recordLength_ = static_cast<int>(size);
        makeBuffers();
        loadedPage_ = -1;
    }
    const char* type = table->GetTypeName();
    bool fixed = type != nullptr && CompareNoCase(type, "Fixed Record File") == 0;
    return OpenFile(table->GetPath(), !fixed);
}

bool RawRecordFile::OpenFile(const KPString& path, bool lineMode)
{
    cutShort_ = false;
    // Tried on a separate stream first, so a file that cannot be opened leaves the present one
    // open.
    RawRecordStream probe;
    probe.OpenNamed(path);
    if (!probe.is_open())
        return false;
    probe.close();
    stream_.OpenNamed(path);
    if (!stream_.is_open())
        return false;
    lineMode_ = lineMode;
    loadedPage_ = -1;
    stream_.seekg(0, std::ios::end);
    fileSize_ = static_cast<long>(stream_.tellg());
    stream_.seekg(0, std::ios::beg);
    // A tail shorter than a record is not counted: 1000 bytes at length 300 give 3 records.
    recordCount_ = static_cast<int>(fileSize_ / recordLength_);
    if (lineMode_)
        indexLines();
    return true;
}

void RawRecordFile::indexLines()
{
    pageStarts_.assign(1, 0);
    // Counts the line being read, so a newline at the very end has opened one too many: a file of
    // two lines, both ended, reaches 3 and is set back to 2.
    int lines = 1;
    bool newlineLast = false;
    std::streambuf* in = stream_.rdbuf();
    long pos = 0;
    for (int c = in->sbumpc(); c != std::char_traits<char>::eof(); c = in->sbumpc()) {
        ++pos;
        if (c != '\n') {
            newlineLast = false;
            continue;
        }
        if (lines >= MaxLines || static_cast<int>(pageStarts_.size()) > MaxIndexSlots) {
            cutShort_ = true;
            break;
        }
        newlineLast = true;
        if (lines % PageRecords == 0)
            pageStarts_.push_back(static_cast<uint32_t>(pos));
        ++lines;
    }
    if (pageStarts_.size() > 1 && static_cast<long>(pageStarts_.back()) == fileSize_)
        pageStarts_.pop_back();
    if (newlineLast)
        --lines;
    recordCount_ = lines;
    stream_.clear();
    stream_.seekg(0, std::ios::beg);
}

void RawRecordFile::Close()
{
    loadedPage_ = -1;
    recordCount_ = -1;
    stream_.ClearName();
    if (stream_.is_open())
        stream_.close();
}

bool RawRecordFile::loadPage(int page)
{
    // A load that reached the end of the file leaves the stream at eof, and opening it afresh
    // clears that.
    if (stream_.eof())
        stream_.OpenNamed(stream_.GetName());
    if (!stream_.is_open() || stream_.fail())
        return false;
    std::streamoff at;
    if (lineMode_) {
        if (page >= static_cast<int>(pageStarts_.size()))
            return false;
        at = pageStarts_[static_cast<size_t>(page)];
    } else {
        at = static_cast<std::streamoff>(recordLength_) * PageRecords * page;
    }
    // Stays unset until the whole page is in, so that a read failing halfway is not taken later
    // for a loaded page.
    loadedPage_ = -1;
    stream_.seekg(at, std::ios::beg);
    const size_t length = static_cast<size_t>(recordLength_);
    int first = page * PageRecords;
    std::streambuf* in = stream_.rdbuf();
    for (int k = 0; k < PageRecords && first + k < recordCount_; ++k) {
        std::string& b = buffers_[static_cast<size_t>(k)];
        if (lineMode_) {
            // One character more than the record, so that a line of exactly
            // the record length still shows its '\r' to be dropped.
            b.clear();
            int c = in->sbumpc();
            while (c != std::char_traits<char>::eof() && c != '\n' && b.size() < length + 1) {
                b.push_back(static_cast<char>(c));
                c = in->sbumpc();
            }
            while (c != std::char_traits<char>::eof() && c != '\n')
                c = in->sbumpc();
            // Reading through the buffer sets no stream state, so the flag that the next load
            // looks at is set by hand.
            if (c == std::char_traits<char>::eof())
                stream_.setstate(std::ios::eofbit);
            if (!b.empty() && b.back() == '\r')
                b.pop_back();
            b.resize(length, ' ');
        } else {
            b.assign(length, ' ');
            stream_.read(&b[0], static_cast<std::streamsize>(length));
            if (stream_.gcount() != static_cast<std::streamsize>(length))
                return false;
        }
    }
    loadedPage_ = page;
    return true;
}

// n counts from 1, and null comes back for a record outside the file or a page that cannot be
// read. The text has the full record length and may hold zero bytes, so strlen cannot find its
// end; loading another page overwrites it.
const char* RawRecordFile::GetRecord(int n)
{
    int i = n - 1;
    if (i < 0 || i >= recordCount_ || recordLength_ <= 0)
        return nullptr;
    int page = i / PageRecords;
    if (page != loadedPage_ && !loadPage(page))
        return nullptr;
    return buffers_[static_cast<size_t>(i % PageRecords)].c_str();
}

void RawRecordFile::SetRecordLength(int length)
{
    if (length <= 0 || length == recordLength_)
        return;
    recordLength_ = length;
    // The number of lines does not depend on the record length, so only a fixed-record file is
    // counted again.
    if (!lineMode_ && fileSize_ >= 0)
        recordCount_ = static_cast<int>(fileSize_ / length);
    makeBuffers();
    loadedPage_ = -1;
}
