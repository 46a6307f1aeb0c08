// The exception family of the class-based code.
#ifndef CORE_TWKEX_H
#define CORE_TWKEX_H

#include "core/kpstring.h"

class TWKEx {
public:
    // Text: source, ": " message, " - " detail (empty parts left out); unless
    // keepWhiteSpace, every white-space character becomes a blank.
    TWKEx(const char* source, const char* message = nullptr, const char* detail = nullptr,
          bool keepWhiteSpace = false);
    TWKEx();
    TWKEx(const TWKEx& other);
    TWKEx& operator=(const TWKEx& other);
    virtual ~TWKEx();

    virtual const char* GetText() const;
    virtual int GetCode() const;

protected:
    int code_;
    KPString text_;
};

// The user cancelled the operation.
class TWKExCancel : public TWKEx {
public:
    TWKExCancel(const char* source, const char* message = nullptr, const char* detail = nullptr,
                bool keepWhiteSpace = false)
        : TWKEx(source, message, detail, keepWhiteSpace) {}
    TWKExCancel(const TWKExCancel& other) = default;
    ~TWKExCancel() override;
};

// The input database cannot be used for the run.
class TWKExBadInDB : public TWKEx {
public:
    TWKExBadInDB(const char* source, const char* message = nullptr, const char* detail = nullptr,
                 bool keepWhiteSpace = false)
        : TWKEx(source, message, detail, keepWhiteSpace) {}
    TWKExBadInDB(const TWKExBadInDB& other) = default;
    ~TWKExBadInDB() override;
};

// A failure reported by the data access library.
class TWKExDAT : public TWKEx {
public:
    enum { STATUS_EOF = 13 };
    enum Kind { KIND_PLAIN = 0, KIND_FIELD_TOO_LONG = 1, KIND_BAD_STATE = 2 };

    // The end-of-table exception.
    TWKExDAT();
    // A finished report of a failed library call: the text as built by the
    // table wrapper, the library's status and status message, and the field
    // it named as in error (null or empty when none).
    TWKExDAT(const char* text, int status, const char* statusMessage,
             const char* fieldInError = nullptr, int fieldLength = 0,
             int kind = KIND_PLAIN, int warning = 0);
    TWKExDAT(const TWKExDAT& other);
    TWKExDAT& operator=(const TWKExDAT& other);
    ~TWKExDAT() override;

    bool IsEOF() const { return status_ == STATUS_EOF; }
    int GetStatus() const { return status_; }
    int GetKind() const { return kind_; }
    const KPString& GetFieldName() const { return fieldInError_; }
    const KPString& GetFieldValue() const { return fieldValue_; }
    int GetFieldLength() const { return fieldLength_; }
    const KPString& GetStatusText() const { return statusMessage_; }
    int GetWarning() const { return warning_; }

    void SetFieldValue(const char* value) { fieldValue_ = value; }
    void SetKind(int kind) { kind_ = kind; }
    void SetWarning(int warning) { warning_ = warning; }

private:
    int status_;
    KPString fieldInError_;
    KPString fieldValue_;
    int kind_;
    int fieldLength_;
    KPString statusMessage_;
    int warning_;
};

#endif
