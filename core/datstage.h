// Where a table opened to be written anew is written until it takes the
// place of the previous one: the previous table stays whole until Commit,
// and Discard (or the stage's end) leaves it as it was.
//
// Three shapes of table:
// - a one-file table (delimited, fixed-record, line-sequential): a new file
//   beside its own (util/replacefile.h), renamed over it;
// - a table of a folder database (dBase, Paradox: the table file, its memo
//   file, its index files): a private folder made inside that folder, where
//   the table's files are written under their real names (a memo file's
//   name and a Paradox header's table name follow the table's), then
//   renamed into the folder one by one, the table file last;
// - a table of a page database (HTML, a workbook): the page copied into such
//   a private folder, so that its other tables stay, and renamed over the
//   page.
// - a table of a data source (ODBC): written inside a transaction of the
//   source that the table's owner ends (the stage only says that one is
//   open).
// The private folder lies in the table's own folder, so every rename stays
// on one file system. A process killed before Commit or Discard leaves that
// folder behind, nothing else; the table's next stage removes it
// (util/heldfolder.h).
#ifndef CORE_DATSTAGE_H
#define CORE_DATSTAGE_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CommitSet;
class ReplaceFile;

class TableStage {
public:
    enum Shape { ONE_FILE, FOLDER, PAGE, IN_SOURCE };

    TableStage();
    // Discards what was never committed.
    ~TableStage();

    // Each makes the stage; false with errno set when it cannot be made.
    // With `withOld` the stage starts as a copy of the table's files, for a
    // table whose records are appended to.
    // A one-file table's file:
    bool BeginFile(const std::string& file, bool withOld = false);
    // The table `table` of the folder `folder`, whose files end in one of
    // `family` ('?' stands for any character), `tableEnding` the table
    // file's own (it is put in place last):
    bool BeginFolder(const std::string& folder, const std::string& table, const std::vector<std::string>& family,
                     const std::string& tableEnding, bool withOld = false);
    // A page database's file (which need not exist yet):
    bool BeginPage(const std::string& page);
    // A transaction begun in the table's data source:
    void BeginInSource();

    Shape GetShape() const { return shape_; }
    bool IsOpen() const;
    // What the library is to open instead of the table's own database:
    // the new file, the private folder, or the page's copy in it.
    const std::string& Where() const { return where_; }
    // What Where() stands for, as the table's user named it: the file, the
    // table's folder, or the page. A message of the library names that,
    // never the stage.
    const std::string& Named() const { return named_; }

    // Puts the new table in place of the old, all its files or none; false
    // with errno set (the stage is gone either way). Files of the old table
    // that the new one does not have (a memo file, an index) go.
    bool Commit();
    // The same as part of a larger set (util/commitset.h): adds the new
    // table's files and the old ones that go to `set`, which puts them in
    // place; Discard then ends the stage. A one-file table's new file is
    // given its name in the private folder `stageFor` gives for its folder.
    // False with errno set.
    using StageFor = std::function<std::string(const std::string& folder)>;
    bool Plan(CommitSet& set, const StageFor& stageFor);
    // Removes the new table; the old one stays as it was.
    void Discard();

private:
    TableStage(const TableStage&) = delete;
    TableStage& operator=(const TableStage&) = delete;
    bool makeFolder(const std::string& in, const std::string& name);

    Shape shape_ = ONE_FILE;
    std::unique_ptr<ReplaceFile> file_;
    std::string folder_;   // the table's own folder (FOLDER, PAGE)
    std::string private_;  // the private folder, while the stage is open
    int privateFd_ = -1;   // it, open and locked
    std::string table_;    // FOLDER: the table's name; PAGE: the page's file
    std::vector<std::string> family_;
    std::string tableEnding_;
    std::string where_;
    std::string named_;
    bool inSource_ = false;
};

#endif
