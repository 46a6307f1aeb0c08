// The records of a fixed-record or line file read as raw text, apart from
// the data access library, so that the field definer can show the
// characters a file really holds while its fields are being defined.
//
// A fixed-record file is read as blocks of the record length; any other
// file as text lines, one record a line, cut or blank-padded to the record
// length. Records come 64 at a time into a page cache. For lines an index
// of page starts is built at opening, over the first 1000 lines only:
// records beyond them cannot be reached (IsTruncated says so).
#ifndef DBTOOLS_RAWRECORD_H
#define DBTOOLS_RAWRECORD_H

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/kpstring.h"

class DAT;

// An input stream that keeps the name it was opened with, to reopen it.
class RawRecordStream : public std::ifstream {
public:
    void OpenNamed(const KPString& name);
    const KPString& GetName() const { return name_; }
    void ClearName() { name_ = ""; }

private:
    KPString name_;
};

class RawRecordFile {
public:
    enum { PageRecords = 64, MaxLines = 1000, MaxIndexSlots = 63, DefaultLength = 1000 };

    RawRecordFile();

    // The file of a table: its "RecordSize" (when above 0) becomes the
    // record length; a "Fixed Record File" is read in blocks, every other
    // type in lines. A type without "RecordSize" lets the library's
    // exception out before anything is opened.
    bool Open(DAT* table);
    bool OpenFile(const KPString& path, bool lineMode);
    void Close();

    // Record n counted from 1: exactly the record length of bytes, followed
    // by a terminating zero; null outside 1 .. count or when the file cannot
    // be read. Valid until another page is loaded or the length changes.
    const char* GetRecord(int n);

    // A length of 0 or less, or the current one, changes nothing. Fixed
    // files are recounted; a line file keeps its count of lines.
    void SetRecordLength(int length);
    int GetRecordLength() const { return recordLength_; }
    int GetRecordCount() const { return recordCount_; }
    bool IsTruncated() const { return cutShort_; }
    bool IsLineMode() const { return lineMode_; }

private:
    RawRecordFile(const RawRecordFile&) = delete;
    RawRecordFile& operator=(const RawRecordFile&) = delete;

    void makeBuffers();
    bool loadPage(int page);
    void indexLines();

    RawRecordStream stream_;
    bool lineMode_;
    bool cutShort_;
    long fileSize_;
    int recordLength_;
    int loadedPage_;
    int recordCount_;
    std::vector<std::string> buffers_;
    std::vector<uint32_t> pageStarts_;  // line mode: the offset of each page's first line
};

#endif
