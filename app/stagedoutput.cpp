#include "app/stagedoutput.h"

#include <strings.h>

#include "core/dat.h"

bool IsOneFileTable(DAT& table)
{
    const char* type = table.GetTypeHandle();
    return type != nullptr &&
           (strcasecmp(type, "DTF") == 0 || strcasecmp(type, "FRF") == 0 || strcasecmp(type, "LSQ") == 0);
}

void StagedOutput::Begin(DAT& output)
{
    output.HoldReplacement(true);
    staged_ = false;
}

void StagedOutput::Opened(DAT& output)
{
    staged_ = output.HasPendingReplacement();
}

void StagedOutput::Commit(DAT& output)
{
    staged_ = false;
    try {
        output.CommitReplacement();
    } catch (...) {
        output.HoldReplacement(false);
        throw;
    }
    output.HoldReplacement(false);
}

void StagedOutput::Drop(DAT& output)
{
    staged_ = false;
    output.DropReplacement();
    output.HoldReplacement(false);
}
