#include "app/stagedoutput.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

#include "core/dat.h"
#include "core/twkex.h"

namespace {

const char kNoStagedFile[] = "The output database '%s' cannot be written in its folder: %s";
const char kNotPutInPlace[] = "The output database '%s' could not be written: %s";

} // namespace

bool IsOneFileTable(DAT& table)
{
    const char* type = table.GetTypeHandle();
    return type != nullptr &&
           (strcasecmp(type, "DTF") == 0 || strcasecmp(type, "FRF") == 0 || strcasecmp(type, "LSQ") == 0);
}

void StagedOutput::Begin(DAT& output)
{
    file_.Discard();
    target_ = KPString();
    if (!IsOneFileTable(output))
        return;
    KPString path = output.GetPath();
    if (path.length() == 0)
        return;
    if (!file_.Open(path.c_str()))
        throw TWKEx(KPString::format(kNoStagedFile, path.c_str(), std::strerror(errno)).c_str());
    target_ = path;
    output.SetOption("Pathname", file_.TempPath().c_str());
}

void StagedOutput::Opened(DAT& output)
{
    if (IsStaged())
        restore(output);
}

void StagedOutput::restore(DAT& output)
{
    output.SetOption("Pathname", target_.c_str());
}

void StagedOutput::Commit(DAT& output)
{
    if (!IsStaged())
        return;
    try {
        output.CloseTable();
    } catch (...) {
        Drop(output);
        throw;
    }
    restore(output);
    if (!file_.Commit())
        throw TWKEx(KPString::format(kNotPutInPlace, target_.c_str(), std::strerror(errno)).c_str());
}

void StagedOutput::Drop(DAT& output)
{
    if (!IsStaged())
        return;
    try {
        output.CloseTable();
    } catch (...) {
        // What could not be written is thrown away with the file.
    }
    try {
        restore(output);
    } catch (...) {
    }
    file_.Discard();
}
