#include "core/twkex.h"

#include "core/convert.h"

TWKEx::TWKEx(const char* source, const char* message, const char* detail, bool keepWhiteSpace)
    : code_(0)
{
    try {
        KPString text(source);
        if (message != nullptr && *message != '\0')
            text = text + ": " + message;
        if (detail != nullptr && *detail != '\0')
            text = text + " - " + detail;
        if (!keepWhiteSpace) {
            for (int i = 0; i < text.length(); ++i)
                if (IsWhiteSpaceByte(text.c_str()[i]))
                    text[i] = ' ';
        }
        text_ = text;
    } catch (...) {
        text_ = "Failed to create exception.";
    }
}

TWKEx::TWKEx() : code_(0), text_("Error") {}

TWKEx::TWKEx(const TWKEx& other) : code_(other.code_), text_(other.text_) {}

TWKEx& TWKEx::operator=(const TWKEx& other)
{
    code_ = other.code_;
    text_ = other.text_;
    return *this;
}

TWKEx::~TWKEx() {}

const char* TWKEx::GetText() const
{
    return text_.c_str();
}

int TWKEx::GetCode() const
{
    return code_;
}

TWKExCancel::~TWKExCancel() {}

TWKExBadInDB::~TWKExBadInDB() {}

TWKExDAT::TWKExDAT()
    : TWKEx("DAT: EOF", nullptr, nullptr, true), status_(STATUS_EOF), kind_(KIND_PLAIN),
      fieldLength_(0), warning_(0)
{
}

TWKExDAT::TWKExDAT(const char* text, int status, const char* statusMessage,
                   const char* fieldInError, int fieldLength, int kind, int warning)
    : TWKEx(text, nullptr, nullptr, true), status_(status), fieldInError_(fieldInError),
      kind_(kind), fieldLength_(fieldLength), statusMessage_(statusMessage), warning_(warning)
{
}

TWKExDAT::TWKExDAT(const TWKExDAT& other) = default;

TWKExDAT& TWKExDAT::operator=(const TWKExDAT& other) = default;

TWKExDAT::~TWKExDAT() {}

void KPThrowRefusal(const char* source, const char* message)
{
    throw TWKEx(source, message);
}
