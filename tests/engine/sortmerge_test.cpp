// Runs, work files and the polyphase merge, checked against a reference
// stable sort over many shapes of input.
#include "sort_fixture.h"

#include "engine/sortint.h"
#include "engine/sortpack.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <random>
#include <sys/wait.h>

namespace {

// Compares what the engine writes with std::stable_sort driven by a plain comparison kept here.
// MakeRecords shapes the input and Tag marks arrival order; a test writes the records to disk,
// gives a Sorter its inputs, keys, output and work files, runs it, and expects the order that
// RefLess gives over the bytes Cut takes out. Two tests call PrepareKeys, Distribute and
// CloseInput instead, to look at the work files before a merge, one of them against
// DistributionModel. The last test forks children that kill themselves from the progress callback.
// Random input comes from fixed seeds, so a failing case repeats.
struct RefKey {
    char type;   // 'C' or 'X'
    char order;  // 'A' or 'D'
    int start;
    int length;
};

// The key starts out as spaces and takes over just the bytes the record really has, so a short
// record compares as if padded: "ab" with start 1 and length 3 gives "b  ". A start beyond the
// record's end gives all spaces.
std::string Cut(const RefKey &k, const std::string &r)
{
    std::string key(static_cast<size_t>(k.length), ' ');
    for (int i = 0; i < k.length; ++i) {
        size_t at = static_cast<size_t>(k.start + i);
        if (at < r.size())
            key[static_cast<size_t>(i)] = r[at];
    }
    // Type X ignores case by folding a to z onto A to Z; 'a' is 97 and becomes 65. Other bytes,
    // those above 0x7F included, stay as they are.
    if (k.type == 'X')
        for (char &ch : key)
            if (ch >= 'a' && ch <= 'z')
                ch = static_cast<char>(ch - 32);
    return key;
}

// Keys are tried in list order and the first one that differs decides. Records equal on all keys
// give false both ways, which is what lets std::stable_sort leave them in arrival order.
bool RefLess(const std::vector<RefKey> &keys, const std::string &a, const std::string &b)
{
    for (const RefKey &k : keys) {
        std::string ka = Cut(k, a);
        std::string kb = Cut(k, b);
        // memcmp compares bytes as unsigned, so 0xE9 sorts above the letters even where char is
        // signed. Both cuts have the key's length, so one size serves for both.
        int r = memcmp(ka.data(), kb.data(), ka.size());
        if (r != 0)
            return k.order == 'A' ? r < 0 : r > 0;
    }
    return false;
}

// kShapes must stay last: it is the number of shapes, used as a loop bound and in the count of
// cases.
enum Shape { kRandom, kSorted, kReversed, kFewKeys, kSawtooth, kEqual, kShapes };

std::vector<std::string> MakeRecords(std::mt19937 &rng, Shape shape, int count, int maxLen,
                                     bool fixedWidth)
{
    const std::string alphabet = "0 AaBb9z";
    std::vector<std::string> recs;
    auto randomRecord = [&](int alpha) {
        // Without fixedWidth the length runs from 0 to maxLen, so empty records occur.
        int len = fixedWidth ? maxLen : static_cast<int>(rng() % static_cast<unsigned>(maxLen + 1));
        std::string r;
        for (int i = 0; i < len; ++i)
            r += alphabet[rng() % static_cast<unsigned>(alpha)];
        return r;
    };
    // kFewKeys draws from the first two letters of the alphabet only, '0' and space, so many
    // records share a key and ties are common.
    for (int i = 0; i < count; ++i)
        recs.push_back(randomRecord(shape == kFewKeys ? 2 : static_cast<int>(alphabet.size())));
    // One ascending key over maxLen bytes covers a whole record, so a presorted shape is also in
    // order for any ascending C key that starts at 0.
    std::vector<RefKey> byAll = {{'C', 'A', 0, maxLen}};
    auto less = [&](const std::string &a, const std::string &b) { return RefLess(byAll, a, b); };
    switch (shape) {
    case kSorted:
        std::stable_sort(recs.begin(), recs.end(), less);
        break;
    case kReversed:
        std::stable_sort(recs.begin(), recs.end(), less);
        std::reverse(recs.begin(), recs.end());
        break;
    case kSawtooth:
        // Sorts pieces of 1 to 40 records whose starts lie 1 to 40 apart, so pieces may overlap or
        // leave gaps. The result is many short ascending stretches with breaks between them.
        for (size_t from = 0; from < recs.size(); from += 1 + rng() % 40) {
            size_t to = std::min(recs.size(), from + 1 + rng() % 40);
            std::stable_sort(recs.begin() + static_cast<long>(from),
                             recs.begin() + static_cast<long>(to), less);
        }
        break;
    case kEqual:
        // With no records the loop body never runs, so recs[0] is not touched on an empty vector.
        for (std::string &r : recs)
            r = recs[0];
        break;
    default:
        break;
    }
    return recs;
}

// Each record carries its position so that stability shows in the output.
std::string Tag(const std::string &r, int i, int width)
{
    char t[16];
    snprintf(t, sizeof t, "%06d", i);
    std::string s = r;
    s.resize(static_cast<size_t>(width), '.');
    return s + t;
}

class MergeDifferential : public SortFixture {};

TEST_F(MergeDifferential, MatchesReferenceStableSort)
{
    // All the choices below come from this one generator in sequence, so an added or removed draw
    // changes every case after it.
    std::mt19937 rng(20261214);
    const int nodeChoices[] = {5, 6, 7, 13, 64, 1000};
    int cases = 0;
    for (int works = 3; works <= 9; ++works) {
        for (int kind = SORT_TEXT; kind <= SORT_PACKED; ++kind) {
            for (int shape = 0; shape < kShapes; ++shape) {
                SCOPED_TRACE(testing::Message() << "work files " << works << " kind " << kind
                                                << " shape " << shape);
                const int nodes = nodeChoices[rng() % 6];
                const int count = static_cast<int>(rng() % 900);
                // Packed input always goes with the pack option; for the other kinds it is
                // switched on about half the time.
                const bool pack = (rng() & 1) != 0 || kind == SORT_PACKED;
                const int width = 12;
                std::vector<std::string> recs =
                    MakeRecords(rng, static_cast<Shape>(shape), count, 10, false);
                for (int i = 0; i < count; ++i)
                    recs[static_cast<size_t>(i)] =
                        kind == SORT_TEXT && (rng() % 4 == 0)
                            ? recs[static_cast<size_t>(i)]  // untagged: shorter than the key
                            : Tag(recs[static_cast<size_t>(i)], i, width);
                // Fixed input has no line ends, so each record must have exactly the 18 bytes that
                // SORT_AddInput is told below.
                if (kind == SORT_FIXED)
                    for (std::string &r : recs)
                        r.resize(width + 6, '.');

                std::vector<RefKey> keys;
                // The first key covers 1 to 14 bytes from 0 and the second ends at byte 12 at the
                // latest, while the tag starts at byte 12. With fewer than 900 records the tag's
                // first two digits are both 0, so a tag that reaches into a key never breaks a tie
                // between tagged records, and a lost arrival order shows up in the output.
                keys.push_back({rng() % 3 == 0 ? 'X' : 'C', rng() % 4 == 0 ? 'D' : 'A', 0,
                                static_cast<int>(1 + rng() % 14)});
                if (rng() % 2)
                    keys.push_back({'C', rng() % 2 ? 'D' : 'A', static_cast<int>(rng() % 8),
                                    static_cast<int>(1 + rng() % 6)});

                // Split over one to three input files.
                int files = 1 + static_cast<int>(rng() % 3);
                std::vector<std::string> contents(static_cast<size_t>(files));
                for (int i = 0; i < count; ++i) {
                    // The file number never falls as i grows, so reading the files one after
                    // another gives the records in their original order, which the stable
                    // reference depends on. Ten records over three files split 4, 3 and 3.
                    size_t f = static_cast<size_t>(i) * static_cast<size_t>(files) /
                               static_cast<size_t>(std::max(count, 1));
                    const std::string &r = recs[static_cast<size_t>(i)];
                    if (kind == SORT_TEXT) {
                        contents[f] += r + (rng() % 3 == 0 ? "\r\n" : "\n");
                    } else if (kind == SORT_FIXED) {
                        contents[f] += r;
                    } else {
                        // An 18-byte record fits easily, since packing does not make a record
                        // longer. The length written in front, high byte first, is that of the
                        // packed bytes and not of the record.
                        unsigned char packed[64];
                        int n = UTIL_PackRecord(reinterpret_cast<const unsigned char *>(r.data()),
                                                static_cast<int>(r.size()), packed);
                        ASSERT_GE(n, 0);
                        contents[f] += static_cast<char>(n >> 8);
                        contents[f] += static_cast<char>(n & 0xFF);
                        contents[f].append(reinterpret_cast<const char *>(packed),
                                           static_cast<size_t>(n));
                    }
                }
                // A last text line may lack its line end.
                if (kind == SORT_TEXT && !contents.back().empty() && rng() % 2)
                    contents.back().pop_back();
                // Taking the line feed off a "\r\n" ending leaves the carriage return as the last
                // byte. It goes too, so that the last line holds just its record.
                if (kind == SORT_TEXT && !contents.back().empty() &&
                    contents.back().back() == '\r')
                    contents.back().pop_back();

                Sorter s;
                // The files are added in the order they were filled, because arrival order across
                // files counts for equal keys.
                for (int f = 0; f < files; ++f) {
                    std::string name = "in" + std::to_string(f);
                    Write(name, contents[static_cast<size_t>(f)]);
                    ASSERT_EQ(SORT_AddInput(s.c, Path(name).c_str(), kind, width + 6, 0), 0);
                }
                // Keys are added in the order RefLess tries them, the most significant first.
                for (const RefKey &k : keys)
                    ASSERT_EQ(SORT_AddKey(s.c, k.type, k.order, static_cast<short>(k.start),
                                          static_cast<unsigned short>(k.length), nullptr, 0),
                              0);
                // Packed input is written out as text, so its result is compared as lines of
                // unpacked records, just as for text input.
                int outType = kind == SORT_FIXED ? SORT_FIXED : SORT_TEXT;
                ASSERT_EQ(SORT_SetOutput(s.c, Path("out").c_str(), outType,
                                         static_cast<unsigned short>(width + 6), 0, 0, 0),
                          0);
                if (pack)
                    s.Option(SORT_OPT_PACK, 1);
                ASSERT_EQ(SORT_SetWorkFiles(s.c, works, work.c_str(), nodes), 0);
                ASSERT_EQ(SORT_Run(s.c), 0) << SORT_GetErrorText(SORT_Run(s.c));

                // The expectation starts from recs and not from the file contents, so it holds no
                // carriage returns, length prefixes or packed items.
                std::vector<std::string> expect = recs;
                std::stable_sort(expect.begin(), expect.end(),
                                 [&](const std::string &a, const std::string &b) {
                                     return RefLess(keys, a, b);
                                 });
                std::string got = Read("out");
                if (outType == SORT_TEXT)
                    EXPECT_EQ(got, Join(expect));
                else
                    EXPECT_EQ(got, Join(expect, ""));
                EXPECT_EQ(s.Stat(SORT_STAT_READ), count);
                EXPECT_EQ(s.Stat(SORT_STAT_WRITTEN), count);
                EXPECT_TRUE(WorkLeft().empty());
                ++cases;
            }
        }
    }
    // Seven work file counts (3 to 9), three kinds and six shapes make 126 cases; a loop bound
    // that shrinks by accident fails here.
    EXPECT_EQ(cases, 7 * 3 * kShapes);
}

// Many runs over few files force several merge passes; runs that continue
// one another on a merge output must not lose records.
TEST_F(MergeDifferential, DeepMergesKeepEveryRecord)
{
    std::mt19937 rng(7);
    for (int works : {3, 4, 5}) {
        for (int shape : {kRandom, kFewKeys, kSawtooth, kReversed}) {
            SCOPED_TRACE(testing::Message() << works << " files, shape " << shape);
            // Records are six bytes but the key is only the first three. The other three tell
            // records with equal keys apart, so a break in stability shows without a tag. Under
            // kFewKeys there are just 2 * 2 * 2 = 8 keys for 6000 records.
            std::vector<std::string> recs = MakeRecords(rng, static_cast<Shape>(shape), 6000, 6, true);
            std::string text;
            for (const std::string &r : recs)
                text += r + "\n";
            Write("in", text);
            Sorter s;
            ASSERT_EQ(SORT_AddInput(s.c, Path("in").c_str(), SORT_TEXT, 0, 0), 0);
            ASSERT_EQ(SORT_AddKey(s.c, 'C', 'A', 0, 3, nullptr, 0), 0);
            ASSERT_EQ(SORT_SetOutput(s.c, Path("out").c_str(), SORT_TEXT, 0, 0, 0, 0), 0);
            // Five nodes keep the runs short, and few work files mean few runs for each merge
            // level, which together force the deep merges.
            ASSERT_EQ(SORT_SetWorkFiles(s.c, works, work.c_str(), 5), 0);
            SORT_SetCallback(s.c, RecordProgress);
            ASSERT_EQ(SORT_Run(s.c), 0);
            std::vector<RefKey> keys = {{'C', 'A', 0, 3}};
            std::stable_sort(recs.begin(), recs.end(), [&](const std::string &a, const std::string &b) {
                return RefLess(keys, a, b);
            });
            EXPECT_EQ(Read("out"), Join(recs));
            EXPECT_GT(s.Stat(SORT_STAT_WORKSPACE), 0);
            EXPECT_TRUE(WorkLeft().empty());
        }
    }
}

// Keys of sixteen bytes and more over records whose heads are mostly the
// same: the first bytes of a key, taken ahead of the records, must order as
// the whole key does, whether a record ends inside them or not, with tabs
// below the padding spaces and bytes above 0x7F.
TEST_F(MergeDifferential, LongKeysOverSharedHeads)
{
    std::mt19937 rng(135);
    // A record that ends inside the sixteen bytes has the same first bytes
    // as one that holds spaces there.
    // Equal heads are ordered by the key's next eight bytes first: heads
    // that agree on twenty-four bytes and more, and records that end inside
    // those eight.
    const std::string heads[] = {"", "12311", "12311AB1", "12311AB10 1AA00", "12311AB10 1AB00",
                                 "12311AB10 1AA0000004", "12311AB1        ",
                                 "12311AB10 1AA00000041234", "12311AB10 1AA000000412345678",
                                 "12311AB10 1AA00000041235", "12311AB10 1AA0000004123 "};
    struct Case {
        std::vector<RefKey> keys;
        bool pack;
        int nodes;
    };
    // Lengths 16, 20, 21 and 24 end at or soon after the first sixteen bytes, and starts 2 and 3
    // shift those bytes off the record's beginning. A head has at most 28 bytes and a tail at most
    // 13, so a key of 135 reaches past any record and its rest is padding. Under such a key,
    // "12311" and "12311 " are still equal and must keep their arrival order.
    const Case cases[] = {
        {{{'C', 'A', 0, 135}}, false, 1000},
        {{{'C', 'A', 0, 16}}, false, 5},
        {{{'C', 'D', 0, 24}}, false, 13},
        {{{'C', 'A', 3, 20}, {'C', 'D', 0, 2}}, false, 64},
        {{{'C', 'A', 0, 135}}, true, 7},
        {{{'C', 'D', 2, 17}}, true, 1000},
        {{{'C', 'A', 0, 21}}, false, 9},
        {{{'C', 'D', 0, 135}}, false, 1000},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "key " << k.keys[0].start << "/" << k.keys[0].length
                                        << k.keys[0].order << (k.pack ? " packed" : ""));
        // Packed records hold bytes below 0x80 only.
        const std::string tails = k.pack ? std::string("\t 0Aa9z") : std::string("\t 0Aa9z\xE9");
        std::vector<std::string> recs;
        std::string text;
        for (int i = 0; i < 3000; ++i) {
            // No tag is added here: a tag would end the shared heads and fill the bytes where
            // short records are meant to run out.
            std::string r = heads[rng() % (sizeof heads / sizeof heads[0])];
            for (int n = static_cast<int>(rng() % 14); n > 0; --n)
                r += tails[rng() % tails.size()];
            recs.push_back(r);
            text += r + "\n";
        }
        Write("in", text);
        Sorter s;
        ASSERT_EQ(SORT_AddInput(s.c, Path("in").c_str(), SORT_TEXT, 0, 0), 0);
        for (const RefKey &key : k.keys)
            ASSERT_EQ(SORT_AddKey(s.c, key.type, key.order, static_cast<short>(key.start),
                                  static_cast<unsigned short>(key.length), nullptr, 0),
                      0);
        ASSERT_EQ(SORT_SetOutput(s.c, Path("out").c_str(), SORT_TEXT, 0, 0, 0, 0), 0);
        if (k.pack)
            s.Option(SORT_OPT_PACK, 1);
        // Between three and five work files, picked at random; the heap size is part of the case.
        ASSERT_EQ(SORT_SetWorkFiles(s.c, 3 + static_cast<int>(rng() % 3), work.c_str(), k.nodes), 0);
        ASSERT_EQ(SORT_Run(s.c), 0);
        std::stable_sort(recs.begin(), recs.end(), [&](const std::string &a, const std::string &b) {
            return RefLess(k.keys, a, b);
        });
        EXPECT_EQ(Read("out"), Join(recs));
        EXPECT_TRUE(WorkLeft().empty());
    }
}

class MergeFixture : public SortFixture {};

// The merge reports one pass per level below the first, then the output.
TEST_F(MergeFixture, ProgressSequence)
{
    struct Case {
        int records;
        int nodes;
        std::vector<std::string> merge;  // reports between reading and writing
    };
    // In reversed input each new record is lower than the one just written out and has to wait for
    // the next run, so five nodes give runs of five. Over five files, level 1 holds 1+1+1+1 = 4
    // runs, level 2 holds 2+2+2+1 = 7 and level 3 holds 4+4+3+2 = 13. So 65 records make 13 runs,
    // fill level 3 and need two passes.
    const Case cases[] = {
        {3, 5, {}},
        // reversed input: runs of 5 records; 4 runs fill level 1 of 5 files,
        // 7 runs need level 2 and one merge pass.
        {20, 5, {}},
        {35, 5, {"Merge pass 1 of 1"}},
        {65, 5, {"Merge pass 1 of 2", "Merge pass 2 of 2"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.records);
        std::string text;
        // Numbers from 1001 up have four digits in each case, so byte order and number order
        // agree.
        for (int i = k.records; i > 0; --i)
            text += std::to_string(1000 + i) + "\n";
        Write("in", text);
        // The log is emptied for each case because the comparison below is exact and must see this
        // sort's reports alone.
        ProgressLog().clear();
        Sorter s;
        ASSERT_EQ(SORT_AddInput(s.c, Path("in").c_str(), SORT_TEXT, 0, 0), 0);
        ASSERT_EQ(SORT_AddKey(s.c, 'C', 'A', 0, 4, nullptr, 0), 0);
        ASSERT_EQ(SORT_SetOutput(s.c, Path("out").c_str(), SORT_TEXT, 0, 0, 0, 0), 0);
        ASSERT_EQ(SORT_SetWorkFiles(s.c, 5, work.c_str(), k.nodes), 0);
        SORT_SetCallback(s.c, RecordProgress);
        ASSERT_EQ(SORT_Run(s.c), 0);
        std::vector<std::string> expect = {"Reading " + Path("in"),
                                           "        " + std::to_string(k.records) +
                                               " records, total " + std::to_string(k.records)};
        expect.insert(expect.end(), k.merge.begin(), k.merge.end());
        expect.push_back("Writing " + Path("out"));
        expect.push_back("Sort complete");
        EXPECT_EQ(ProgressLog(), expect);
        std::vector<std::string> lines = Lines(Read("out"));
        EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
        EXPECT_EQ(lines.size(), static_cast<size_t>(k.records));
    }
}

// The distribution writes each record as its length (high byte first), its
// sequence number (low byte first) and its bytes; sorted input is one run on
// the first file.
TEST_F(MergeFixture, WorkFileBytes)
{
    std::string text;
    for (int i = 0; i < 7; ++i)
        text += "record-" + std::string(3, static_cast<char>('a' + i)) + "\n";
    Write("in", text);
    Sorter s;
    ASSERT_EQ(SORT_AddInput(s.c, Path("in").c_str(), SORT_TEXT, 0, 0), 0);
    ASSERT_EQ(SORT_AddKey(s.c, 'C', 'A', 0, 10, nullptr, 0), 0);
    ASSERT_EQ(SORT_SetOutput(s.c, Path("out").c_str(), SORT_TEXT, 0, 0, 0, 0), 0);
    ASSERT_EQ(SORT_SetWorkFiles(s.c, 5, work.c_str(), 5), 0);
    // The steps are called one by one instead of through SORT_Run, so the work files can be read
    // before a merge uses them up. The keys must be prepared before Distribute compares records.
    twksort::PrepareKeys(s.c);
    ASSERT_EQ(twksort::Distribute(s.c), 0);
    twksort::CloseInput(s.c);
    EXPECT_EQ(s.c->level, 1);
    // The work files have no names any more: read them through their
    // descriptors, once their streams have written all they were given.
    std::vector<std::string> files;
    for (twksort::WorkFile *w : s.c->work) {
        // Seeking by zero on the stream pushes its buffered bytes out to the file and leaves the
        // position alone. Without it, pread, which goes past the stream to the descriptor, could
        // miss the last records.
        ASSERT_EQ(fseeko(w->stream, 0, SEEK_CUR), 0);
        std::string bytes(1 << 16, '\0');
        ssize_t got = pread(w->fd, &bytes[0], bytes.size(), 0);
        ASSERT_GE(got, 0);
        bytes.resize(static_cast<size_t>(got));
        files.push_back(bytes);
    }
    // Each record takes 2 bytes of length, 4 of sequence number and 10 of text, so 16, and the
    // seventh starts at byte 96.
    ASSERT_EQ(files[0].size(), 7u * 16u);
    std::string seventh = files[0].substr(6 * 16);
    // 0x000A is the length 10, and 07 00 00 00 is the sequence number 7, so numbering starts at 1.
    // The explicit size 6 is needed because the literal begins with a zero byte.
    EXPECT_EQ(seventh, std::string("\x00\x0A\x07\x00\x00\x00", 6) + "record-ggg");
    for (size_t i = 1; i < files.size(); ++i)
        EXPECT_EQ(files[i].size(), 0u) << i;
    // the other input slots keep their dummy run
    EXPECT_EQ(s.c->work[0]->dummy, 0);
    EXPECT_EQ(s.c->work[1]->dummy, 1);
    EXPECT_EQ(s.c->work[4]->dummy, 0);
    // SORT_Run was not called here, so the test closes the work files itself.
    SORT_CloseWorkFiles(s.c);
    EXPECT_TRUE(WorkLeft().empty());
}

// Replacement selection and the spreading of its runs, modelled plainly: a
// heap of P records ordered by run, key and arrival, and the slots' dummy
// runs level by level. The distribution must reach the model's level and
// put as many records on each work file.
struct DistributionModel {
    int level = 1;
    std::vector<long> counts;

    // Compares whole records, so it fits only a sort with one ascending key over the full length
    // of equally long records. It needs at least three files: with two, raising the level would
    // add no dummy run and the spreading loop would never end.
    DistributionModel(const std::vector<std::string> &recs, size_t nodes, int files)
    {
        struct Item {
            uint32_t run;
            const std::string *rec;
            size_t seq;
            // The standard heap keeps its largest element in front, so the comparison is turned
            // round to bring out the lowest run, then the lowest record, then the earliest
            // arrival. A "z" of run 1 therefore leaves before an "a" of run 2.
            bool operator<(const Item &o) const  // after o in the heap
            {
                if (run != o.run)
                    return run > o.run;
                if (*rec != *o.rec)
                    return *rec > *o.rec;
                return seq > o.seq;
            }
        };
        // By key, then by arrival: the order of the sort, runs aside.
        auto before = [](const Item &a, const Item &b) {
            return *a.rec != *b.rec ? *a.rec < *b.rec : a.seq < b.seq;
        };
        std::vector<Item> heap, stream;
        size_t next = 0;
        for (; next < recs.size() && next < nodes; ++next)
            heap.push_back({1, &recs[next], next});
        std::make_heap(heap.begin(), heap.end());
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end());
            Item top = heap.back();
            heap.pop_back();
            stream.push_back(top);
            if (next < recs.size()) {
                // A record lower than the one just put out can no longer join that run and moves
                // to the next; an equal one arrived later and may stay. With two nodes, b d a c
                // comes out as b d in run 1 and a c in run 2.
                Item in = {top.run, &recs[next], next};
                if (before(in, top))
                    ++in.run;
                heap.push_back(in);
                std::push_heap(heap.begin(), heap.end());
                ++next;
            }
        }
        const int T = files;
        std::vector<long> ideal(static_cast<size_t>(T), 1), dummy(static_cast<size_t>(T), 1);
        ideal[static_cast<size_t>(T - 1)] = dummy[static_cast<size_t>(T - 1)] = 0;
        // These point into stream, which stays valid because stream no longer grows from here on.
        std::vector<const Item *> last(static_cast<size_t>(T), nullptr);
        counts.assign(static_cast<size_t>(T), 0);
        size_t at = 0;
        while (at < stream.size()) {
            bool wrote = false;
            for (size_t i = 0; i + 1 < static_cast<size_t>(T) && at < stream.size(); ++i) {
                // A slot takes a new run only by giving up a dummy. When the next record does not
                // sort before the slot's last one, the run simply continues what is already there
                // and costs no dummy, even if the slot has none left.
                if (last[i] == nullptr || before(stream[at], *last[i])) {
                    if (last[i] != nullptr && dummy[i] == 0)
                        continue;
                    --dummy[i];
                }
                wrote = true;
                // Moves one whole run: it copies until the next record would step back. Run
                // numbers are not looked at, only the order of neighbouring records.
                do {
                    last[i] = &stream[at++];
                    ++counts[i];
                } while (at < stream.size() && !before(stream[at], *last[i]));
            }
            // No slot could take the next run, so the level goes up. For three files the ideal
            // counts go from 1,1 to 2,1 and then 3,2, and each dummy count becomes the growth: 1,0
            // and then 1,1.
            if (!wrote) {
                ++level;
                // ideal[0] is overwritten in the first step but needed in all of them, so it is
                // kept aside. Going upwards reads ideal[i + 1] before it changes.
                long a = ideal[0];
                for (size_t i = 0; i + 1 < static_cast<size_t>(T); ++i) {
                    dummy[i] = a + ideal[i + 1] - ideal[i];
                    ideal[i] = a + ideal[i + 1];
                }
            }
        }
    }
};

TEST_F(MergeFixture, RunsAndTheirSpreadFollowReplacementSelection)
{
    std::mt19937 rng(3000);
    const int kLen = 20;
    struct Case {
        int count, nodes, files;
    };
    for (const Case &k : {Case{3000, 5, 3}, Case{4000, 13, 5}, Case{5000, 64, 4}, Case{20000, 1000, 5}}) {
        SCOPED_TRACE(testing::Message() << k.count << " records, " << k.nodes << " nodes");
        // Sixteen bytes shared by many records (the records decide), or
        // only eight (the heads decide); equal keys among them.
        const char *heads[] = {"12311AB10 1AA000", "12311AB10 1AB000", "12311AB1"};
        std::vector<std::string> recs;
        std::string text;
        // Four random letters follow a sixteen-byte head, which allows only 256 endings. Thousands
        // of records therefore repeat whole keys, and arrival order has to decide between them.
        for (int i = 0; i < k.count; ++i) {
            std::string r = heads[rng() % 3];
            while (r.size() < static_cast<size_t>(kLen))
                r += static_cast<char>('a' + rng() % 4);
            recs.push_back(r);
            text += r + "\n";
        }
        Write("in", text);
        Sorter s;
        ASSERT_EQ(SORT_AddInput(s.c, Path("in").c_str(), SORT_TEXT, 0, 0), 0);
        ASSERT_EQ(SORT_AddKey(s.c, 'C', 'A', 0, kLen, nullptr, 0), 0);
        ASSERT_EQ(SORT_SetOutput(s.c, Path("out").c_str(), SORT_TEXT, 0, 0, 0, 0), 0);
        ASSERT_EQ(SORT_SetWorkFiles(s.c, k.files, work.c_str(), k.nodes), 0);
        twksort::PrepareKeys(s.c);
        ASSERT_EQ(twksort::Distribute(s.c), 0);
        twksort::CloseInput(s.c);
        DistributionModel model(recs, static_cast<size_t>(k.nodes), k.files);
        EXPECT_EQ(s.c->level, model.level);
        // Size is counted in bytes: each record takes a 6-byte header and its 20 bytes, so 26
        // times the model's count must match exactly. The last file expects 0.
        for (int i = 0; i < k.files; ++i)
            EXPECT_EQ(s.c->work[static_cast<size_t>(i)]->size,
                      static_cast<uint64_t>(model.counts[static_cast<size_t>(i)]) * (6 + kLen))
                << "file " << i;
        SORT_CloseWorkFiles(s.c);
    }
}

// A sort killed outright leaves no work file behind, wherever it stood. The
// child kills itself from the progress report, so the point is exact.
const char *g_killAt;

// Called in the child for each report; it returns 0 until the text starts with g_killAt.
int KillAt(SORT_Context *c, int, long, const char *text)
{
    if (strncmp(text, g_killAt, strlen(g_killAt)) != 0)
        return 0;
    // Killing a sort whose work files hold nothing would prove nothing.
    uint64_t held = 0;
    // Seeking by zero writes out what the streams still buffer, so that fstat counts it.
    for (const twksort::WorkFile *w : c->work) {
        struct stat st;
        if (w->stream != nullptr && fseeko(w->stream, 0, SEEK_CUR) == 0 && fstat(w->fd, &st) == 0)
            held += static_cast<uint64_t>(st.st_size);
    }
    if (held == 0)
        _exit(3);
    // SIGKILL cannot be caught, so no handler, destructor or exit routine gets a chance to tidy
    // up.
    raise(SIGKILL);
    return 0;
}

TEST_F(MergeFixture, KilledSortLeavesNoWorkFile)
{
    std::string text;
    // Reversed input with five nodes gives 4000 runs. Over four files, level 12 holds 2209 runs
    // and level 13 holds 4063, so twelve merge passes follow and the kill point in pass 3 is
    // reached.
    for (int i = 20000; i > 0; --i)
        text += std::to_string(100000 + i) + "\n";
    Write("in", text);
    for (const char *at : {"        20000 records", "Merge pass 1 ", "Merge pass 3 ", "Writing "}) {
        SCOPED_TRACE(at);
        // Set before the fork, so the child starts with its own copy of the value.
        g_killAt = at;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            SORT_Context *c = SORT_Create();
            SORT_Init(c, 0);
            // The child reports trouble by exit code, since a failed assertion there would not
            // reach the parent: 1 for a failed setup, 2 for a kill point that never came, 3 for
            // empty work files. _exit also skips the exit handlers and stream buffers copied from
            // the parent.
            if (SORT_AddInput(c, Path("in").c_str(), SORT_TEXT, 0, 0) != 0 ||
                SORT_AddKey(c, 'C', 'A', 0, 6, nullptr, 0) != 0 ||
                SORT_SetOutput(c, Path("out").c_str(), SORT_TEXT, 0, 0, 0, 0) != 0 ||
                SORT_SetWorkFiles(c, 4, work.c_str(), 5) != 0)
                _exit(1);
            SORT_SetCallback(c, KillAt);
            SORT_Run(c);
            _exit(2);  // the kill point never came
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Being ended by a signal is the success case; a normal exit prints the child's code.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        // The dead child could remove nothing, so an empty result means the names were gone before
        // the kill.
        EXPECT_TRUE(WorkLeft().empty()) << WorkLeft().front();
    }
}

}  // namespace
