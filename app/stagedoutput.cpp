#include "app/stagedoutput.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <strings.h>

#include "core/dat.h"
#include "core/twkex.h"
#include "util/commitset.h"

namespace {

const char kFileNotPutInPlace[] = "The run's file '%s' could not be put in place: %s. No file of the run was put in "
                                  "place; every earlier file is as it was.";
const char kFilesNotPutBack[] = "The run's file '%s' could not be put in place: %s. These files of the run were put "
                                "in place and could not be put back as they were: %s. The commit's journal stays: the "
                                "next run or program in that folder puts them back.";
const char kFilesNotOnDisk[] = "The run's files were put in place, but the folder '%s' could not put them on disk: %s. "
                               "The commit's journal stays: the next run or program in that folder ends the commit.";
const char kFilesTakenBack[] = "\nThe run's files that were put in place before were put back as they were.";
const char kFilesNotTakenBack[] = "\nThese files of the run were put in place and could not be put back as they "
                                  "were: %s. The commit's journal stays: the next run or program in that folder puts "
                                  "them back.";
const char kFilesLeft[] = "\nWhether the data source's commit went through cannot be told now: %s. The run's files "
                          "stay in place with the commit's journal: the next run or program in that folder asks the "
                          "data source again, and keeps them or puts the earlier ones back as it answers.";
const char kOutputFolderFormat[] = "The output database's folder '%s' cannot take files: %s";
const char kFolderHeld[] = "The folder '%s' is in use by another run, %s; this run does not write into it.";

// Why a folder cannot be held: another run holds it, or the system's reason.
std::string heldText(const std::string& folder, int err, const std::string& holder, const char* format)
{
    if (err == EWOULDBLOCK)
        return KPString::format(kFolderHeld, folder.c_str(), holder.c_str()).c_str();
    // A commit left unsettled there (the text says which).
    if (err == ENOTRECOVERABLE)
        return holder;
    return KPString::format(format, folder.c_str(), std::strerror(err)).c_str();
}

std::string notPutInPlace(const std::string& failed, int err, const std::string& unrestored, bool unsynced)
{
    if (unsynced)
        return KPString::format(kFilesNotOnDisk, failed.c_str(), std::strerror(err)).c_str();
    if (unrestored.empty())
        return KPString::format(kFileNotPutInPlace, failed.c_str(), std::strerror(err)).c_str();
    return KPString::format(kFilesNotPutBack, failed.c_str(), std::strerror(err), unrestored.c_str()).c_str();
}

} // namespace

bool IsOneFileTable(DAT& table)
{
    const char* type = table.GetTypeHandle();
    return type != nullptr &&
           (strcasecmp(type, "DTF") == 0 || strcasecmp(type, "FRF") == 0 || strcasecmp(type, "LSQ") == 0);
}

void StagedOutput::Begin(DAT& output)
{
    // The table's folder is the run's for its whole length, as the report
    // folder is: a second run there is refused, and a commit a killed run
    // left there is finished first.
    const char* type = output.GetTypeHandle();
    if (type != nullptr && strcasecmp(type, "ODB") != 0) {
        std::string path = output.GetPath().c_str();
        std::error_code error;
        std::string folder = !IsOneFileTable(output) && std::filesystem::is_directory(path, error)
                                 ? path
                                 : std::filesystem::path(path).parent_path().string();
        // Only the table's own files wait there: what the plug-in writes
        // in that folder is written in place, unless it is the report
        // folder too.
        errno = 0;
        std::string holder;
        if (!files_.Hold(folder, &holder, false))
            throw TWKEx(heldText(folder.empty() ? "." : folder, errno, holder, kOutputFolderFormat).c_str());
    }
    output.HoldReplacement(true);
    staged_ = false;
}

void StagedOutput::Opened(DAT& output)
{
    staged_ = output.HasPendingReplacement();
}

void HoldFilesFolder(StagedFiles& files, const std::string& folder, const char* format)
{
    errno = 0;
    std::string holder;
    if (!files.Hold(folder, &holder))
        throw TWKEx(heldText(folder.empty() ? "." : folder, errno, holder, format).c_str());
    files.MakeCurrent();
}

void CommitFiles(StagedFiles& files)
{
    std::string failed, unrestored;
    if (!files.Commit(&failed, &unrestored))
        throw TWKEx(notPutInPlace(failed, errno, unrestored, files.CommitUnsynced()).c_str());
}

void StagedOutput::HoldFolder(const std::string& folder, const char* format)
{
    HoldFilesFolder(files_, folder, format);
}

void StagedOutput::Commit(DAT& output)
{
    staged_ = false;
    CommitSet set;
    // A one-file table's new file waits with the run's files of its folder.
    auto stageFor = [this](const std::string& folder) {
        if (files_.StageOf(folder).empty())
            files_.Hold(folder, nullptr, false);
        return files_.StageOf(folder);
    };
    try {
        output.PlanReplacement(set, stageFor);
    } catch (...) {
        output.HoldReplacement(false);
        files_.Discard();
        throw;
    }
    files_.Plan(set);
    // A data source's table is committed after the files are in place: a
    // commit the source refuses takes them back.
    bool inSource = output.ReplacesInSource();
    // What the source records of the run within its commit, so that the
    // next program can tell whether a run killed in between committed.
    std::string question = inSource ? output.SourceQuestion() : std::string();
    if (inSource)
        set.AskSource(question);
    std::string failed, unrestored;
    if (!set.Apply(&failed, &unrestored, inSource)) {
        int err = errno;
        output.EndReplacement(false);
        output.HoldReplacement(false);
        files_.Discard();
        throw TWKEx(notPutInPlace(failed, err, unrestored, set.IsUnsynced()).c_str());
    }
    if (inSource) {
        try {
            output.EndReplacement(true);
        } catch (const TWKEx& e) {
            // The session may have been lost once the commit went through
            // (the server ended it, a network cut): only the table's mark,
            // asked for on a session of its own, tells whether the files
            // stand. While the source cannot answer, they stay as they
            // are, with the journal, as a killed run leaves them.
            std::string why;
            SourceAnswer answer = question.empty() ? SourceAnswer::NOT_COMMITTED : AskDataSource(question, &why);
            if (answer == SourceAnswer::COMMITTED) {
                set.Finish();
                output.HoldReplacement(false);
                files_.Done();
                return;
            }
            std::string text = e.GetText();
            if (answer == SourceAnswer::CANNOT_TELL) {
                set.Leave();
                text += KPString::format(kFilesLeft, why.c_str()).c_str();
            } else {
                std::string back = set.TakeBack();
                text += back.empty() ? std::string(kFilesTakenBack)
                                     : std::string(KPString::format(kFilesNotTakenBack, back.c_str()).c_str());
            }
            output.HoldReplacement(false);
            files_.Discard();
            throw TWKEx(text.c_str());
        }
        set.Finish();
    } else {
        set.Finish();
        output.EndReplacement(true);
    }
    output.HoldReplacement(false);
    files_.Done();
}

void StagedOutput::Drop(DAT& output)
{
    staged_ = false;
    files_.Discard();
    output.DropReplacement();
    output.HoldReplacement(false);
}
