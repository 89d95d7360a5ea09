/*
 * Exercises the file tree through the messages it accepts: a current-folder message builds the
 * path from the root, a listing's begin, entry batches and end merge a folder's children and sweep
 * the ones it lacks, and expand messages add, change or remove single entries. A Recorder receiver
 * turns every tree and node notice into one short text line, so each test can compare the exact
 * notices and their order with an expected list. The fixture registers that recorder and makes
 * srv/home/u the current folder before each test, then drops the notices this produced. Other
 * tests cover node copies and tip text, whole and sliced refresh walks, the global receiver, and
 * sweeps whose removals are told in slices through a carry hook.
 */
#include "requests/kv_filetree.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/kv_informer.h"
#include "foundation/kv_msg.h"

namespace {

// Entries are appended in the order given; an empty list gives an empty path, which refresh treats
// as the root in the Refresh test.
KV_PathDef P(std::initializer_list<const char*> entries)
{
    KV_PathDef p;
    for (const char* e : entries) {
        p.append(e);
    }
    return p;
}

// Joins the entries with '/' and no leading or trailing slash, e.g. srv, home, u gives srv/home/u;
// an empty path gives an empty string, which is why root-level notices end in a bare '@'.
std::string text(const KV_PathDef& p)
{
    std::string s;
    for (uint32_t i = 0; i < p.entries(); ++i) {
        s += (i ? "/" : "") + std::string(p.at(i).data());
    }
    return s;
}

KV_FileData file(const char* name, int64_t size, const char* time = "t1")
{
    // Sets KV_FD_SIZE so a listing adds this size to the folder's byte total; a KV_FileData built
    // directly without it is listed but not summed, as ListingCountsItemsAndBytes shows.
    KV_FileData fd(name, time, size, KV_Time());
    fd.set_fd_flags(KV_FD_SIZE, 0);
    return fd;
}

// Every notice as one line: the event letter, the node's name and the path.
class Recorder : public KV_FileTreeNtfRecv
{
public:
    // The tag prefixes every line, so the lines of two recorders on one tree can be told apart.
    explicit Recorder(std::string tag = "") : tag(std::move(tag)) {}

    void on_tree_ntf(const KV_MsgTreeNtf* msg) override
    {
        // Tree notices print as N and the numeric kind; in the tests a listing's begin shows as
        // N2, its end as N3 and a current-folder message as N0.
        log.push_back(tag + "N" + std::to_string(msg->ntf) + "@" + text(msg->path));
    }
    void on_node_ntf(KV_FileTreeNode* node, KV_TREE_NODE_NTF ntf, const KV_PathDef& path,
                     uint32_t extra) override
    {
        // The node notice kind indexes this string, so each kind prints as one letter; a kind of
        // seven or more would read past the letters.
        static const char letters[] = "ARCSFBE";
        // A null node, as sent at a refresh's begin and end, prints as '-'.
        std::string line =
            tag + letters[ntf] + ":" + (node ? node->name().data() : "-") + "@" + text(path);
        // The extra value, such as a refresh id, is shown only when nonzero, so a refresh with id
        // 0 prints no '#'.
        if (extra) {
            line += "#" + std::to_string(extra);
        }
        log.push_back(line);
    }
    // The lines recorded since the last take, then forgets them.
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        // Swapping leaves the log empty, so the next take returns only what came after this one.
        out.swap(log);
        return out;
    }

    std::string tag;
    std::vector<std::string> log;
};

using Lines = std::vector<std::string>;

class KV_FileTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tree.reg(&rec);
        // Setting the current folder creates srv, home and u, so every fixture test starts with
        // that way down in place; the take below discards its notices so each test sees only its
        // own.
        KV_MsgTreePwd pwd(P({"srv", "home", "u"}));
        ASSERT_TRUE(tree.process_ntf(&pwd));
        rec.take();
    }

    bool scan(const KV_PathDef& path, std::initializer_list<KV_FileData> entries)
    {
        KV_MsgTreeScan msg(path);
        for (const KV_FileData& fd : entries) {
            // Each node is allocated here and handed to the message, which gives them to the tree
            // on success.
            msg.nodes.add(new KV_FileTreeNode(true, fd));
        }
        bool ok = tree.process_ntf(&msg);
        // On success the tree must have moved every node out of the message; on failure the check
        // compares the size with itself and passes, since the nodes then stay with the message.
        EXPECT_EQ(msg.nodes.size(), ok ? 0u : msg.nodes.size());
        return ok;
    }
    bool ntf(const KV_PathDef& path, KV_TREE_NTF kind, bool flag = true, const char* msg = "")
    {
        KV_MsgTreeNtf m(path, kind, flag, msg);
        return tree.process_ntf(&m);
    }
    // A whole listing: begin, the entries, end.
    void listing(const KV_PathDef& path, std::initializer_list<KV_FileData> entries)
    {
        // The begin must come before the batch so the end can sweep what the batch did not name.
        ASSERT_TRUE(ntf(path, KV_TREE_NTF_SCAN_BEGIN));
        ASSERT_TRUE(scan(path, entries));
        ASSERT_TRUE(ntf(path, KV_TREE_NTF_SCAN_END, true));
    }
    std::vector<std::string> children(const KV_PathDef& path)
    {
        std::vector<std::string> out;
        KV_FileTreeNode* n = tree.find(path.list());
        // An unknown path fails the test here but still returns an empty list, so the caller's
        // comparison fails too rather than crashing.
        EXPECT_NE(n, nullptr);
        if (n) {
            for (KV_FileTreeNode* c : n->list()) {
                out.emplace_back(c->name().data());
            }
        }
        return out;
    }

    KV_FileTree tree;
    Recorder rec;
    const KV_PathDef home_u = P({"srv", "home", "u"});
};

} // namespace

// ------------------------------------------------------------------ the node

TEST(KV_FileTreeNode, FileAndFolderOfOneNameCollide)
{
    KV_FileTreeNode parent(true, KV_FileData("p", true));
    auto* f = new KV_FileTreeNode(true, KV_FileData("x", false));
    auto* d = new KV_FileTreeNode(true, KV_FileData("x", true));
    // The list matches on name alone, so the folder d collides with the file f of the same name
    // although their kinds differ.
    ASSERT_TRUE(parent.list().add(f));
    EXPECT_TRUE(parent.list().find(d));
    // d was never added, so the test still owns it and must delete it; the list keeps its one
    // entry.
    delete d;
    EXPECT_EQ(parent.list().size(), 1u);
}

TEST(KV_FileTreeNode, CopyTakesTheFileDataOnly)
{
    KV_FileTreeNode n(true, KV_FileData("d", true), KV_TREE_NODE_STAT_RUNNING);
    n.set_node_flags(KV_TN_RDONLY | KV_TN_MARKED, 0);
    n.set_err_str("boom");
    ASSERT_TRUE(n.list().add(new KV_FileTreeNode(true, KV_FileData("c"))));
    // The source has a status, flags, an error text and a child; the copy compares equal by == yet
    // gets none of them.
    KV_FileTreeNode copy(n);
    EXPECT_TRUE(copy == n);
    EXPECT_EQ(copy.list().size(), 0u);
    EXPECT_EQ(copy.node_flags(), KV_TN_DIR) << "only the folder bit, which is never stored";
    EXPECT_EQ(copy.status(), KV_TREE_NODE_STAT_NONE);
    EXPECT_EQ(copy.valid_items(), 0xFFFFFFFFu);
    EXPECT_STREQ(copy.err_str().data(), "");
}

TEST(KV_FileTreeNode, Info)
{
    // '/' is the separator; for the way up '..' the tip describes the folder passed in, joined
    // from its entries.
    KV_PathMan unix_paths('/');
    KV_PathDef where = P({"/", "home", "u"});
    KV_FileTreeNode up(true, KV_FileData("..", true));
    EXPECT_STREQ(up.info(unix_paths, where).data(), "Current directory: /home/u");

    // With KV_FD_SIZE set the size line appears; the empty group gives no group line, unlike in
    // the escaped test below.
    KV_FileDataExt e("f.txt", "raw", 1234, "rw-r--r--", "bob", "", KV_Time());
    e.set_fd_flags(KV_FD_SIZE, 0);
    KV_FileTreeNode n(true, e);
    n.set_err_str("denied");
    EXPECT_STREQ(n.info(unix_paths, where).data(),
                 "f.txt\r\nsize: 1234 byte(s)\r\npermissions: rw-r--r--\r\nuser: bob\r\n"
                 "last error: denied");
    // An entry with no extended data and no error gives its name alone.
    KV_FileTreeNode bare(true, KV_FileData("plain"));
    EXPECT_STREQ(bare.info(unix_paths, where).data(), "plain");
}

// A tip's lines stay the tip's own: what a listing gave (a name, the
// rights, the owners, an error quoting the server) and the folder it is in
// are shown escaped, so that none of them adds a line, hides one or reads
// backwards.
TEST(KV_FileTreeNode, InfoShowsWhatTheListingGaveEscaped)
{
    KV_PathMan unix_paths('/');
    KV_FileTreeNode up(true, KV_FileData("..", true));
    // Control and other unprintable characters in the folder path come out as backslash escapes,
    // as the expected string shows.
    EXPECT_STREQ(up.info(unix_paths, P({"/", "in\x1B[2J\xE2\x80\xAE"})).data(),
                 "Current directory: /in\\x1B[2J\\u202E");

    KV_FileDataExt e("invoice\xE2\x80\xAEtxt.exe\r\nsize: 0 byte(s)", "raw", 1, "rw\x07",
                     "bob\xC2\x9B", "staff\x08", KV_Time());
    KV_FileTreeNode n(true, e);
    n.set_err_str("550 gone\x1B[2J");
    // The CR LF inside the name is escaped as well, so the only real line breaks are the ones
    // between the tip's fields.
    EXPECT_STREQ(n.info(unix_paths, KV_PathDef()).data(),
                 "invoice\\u202Etxt.exe\\r\\nsize: 0 byte(s)\r\npermissions: rw\\x07\r\n"
                 "user: bob\\u009B\r\ngroup: staff\\x08\r\nlast error: 550 gone\\x1B[2J");
}

// --------------------------------------------------------- current folder

TEST(KV_FileTree, CurrentFolderBuildsTheWayDown)
{
    KV_FileTree t;
    Recorder r;
    t.reg(&r);
    // With drives relevant, the first level below the root is flagged KV_TN_DRIVE, as checked
    // below.
    t.set_drv_relevant(true);
    KV_MsgTreePwd pwd(P({"srv", "c", "dir"}));
    ASSERT_TRUE(t.process_ntf(&pwd));
    // Each folder on the way is added top-down, then one tree notice N0 carries the full current
    // path.
    EXPECT_EQ(r.take(), (Lines{"A:srv@", "A:c@srv", "A:dir@srv/c", "N0@srv/c/dir"}));
    ASSERT_NE(t.root(), nullptr);
    // Only the root and the first level get flags beyond the folder bit; the current folder itself
    // is a plain folder.
    EXPECT_EQ(t.root()->node_flags(), KV_TN_DIR | KV_TN_RDONLY | KV_TN_NSCAN);
    EXPECT_EQ(t.find(P({"srv", "c"}).list())->node_flags(), KV_TN_DIR | KV_TN_RDONLY | KV_TN_DRIVE);
    EXPECT_EQ(t.find(P({"srv", "c", "dir"}).list())->node_flags(), KV_TN_DIR);

    KV_MsgTreePwd again(P({"other"}));
    // A later current-folder message is still accepted, but the path stays the first one and
    // nothing is told.
    EXPECT_TRUE(t.process_ntf(&again));
    EXPECT_TRUE(r.take().empty()) << "only the first current folder builds the tree";
    EXPECT_TRUE(t.pwd_path() == P({"srv", "c", "dir"}));
}

// ------------------------------------------------------------------ merging

TEST_F(KV_FileTreeTest, ListingCountsItemsAndBytes)
{
    // Its size 999 is never summed since KV_FD_SIZE is not set, so the sum is 10 + 20 = 30 while
    // all four entries, the folder included, count as items.
    KV_FileData unsized("c", "t", 999, KV_Time());
    listing(home_u, {file("a", 10), file("b", 20), unsized, KV_FileData("sub", true)});
    KV_FileTreeNode* n = tree.find(home_u.list());
    EXPECT_EQ(n->valid_items(), 4u) << "the tree's own \"..\" is not counted";
    EXPECT_EQ(n->sum_size(), 30);
    EXPECT_EQ(children(home_u), (Lines{"..", "a", "b", "c", "sub"}));
    // The begin adds the tree's own '..' and tells S on u and N2; the entries follow in listing
    // order; the end tells S and N3.
    EXPECT_EQ(rec.take(), (Lines{"A:..@srv/home/u", "S:u@srv/home", "N2@srv/home/u",
                                 "A:a@srv/home/u", "A:b@srv/home/u", "A:c@srv/home/u",
                                 "A:sub@srv/home/u", "S:u@srv/home", "N3@srv/home/u"}));
    EXPECT_EQ(n->status(), KV_TREE_NODE_STAT_NONE);
}

TEST_F(KV_FileTreeTest, KnownNameIsUpdatedInPlace)
{
    listing(home_u, {file("a", 1), file("b", 2)});
    KV_FileTreeNode* a = tree.find(tree.find(home_u.list()), "a");
    rec.take();

    // A batch without begin and end: b is unchanged, a grows from 1 to 5, new is added, and
    // nothing is swept.
    ASSERT_TRUE(scan(home_u, {file("b", 2), file("a", 5), file("new", 0)}));
    EXPECT_EQ(rec.take(), (Lines{"C:a@srv/home/u", "A:new@srv/home/u"}))
        << "unchanged b tells nothing; notices follow the listing's order";
    EXPECT_EQ(tree.find(tree.find(home_u.list()), "a"), a) << "same node, new data";
    EXPECT_EQ(a->fdc().size(false), 5);
}

TEST_F(KV_FileTreeTest, FileThatBecameAFolderIsRemovedAndReAdded)
{
    // x is first a folder with one child, then a file, then a folder again; each kind change
    // replaces the node.
    KV_PathDef x = P({"srv", "home", "u", "x"});
    listing(home_u, {KV_FileData("x", true)});
    listing(x, {file("inner", 1)});
    rec.take();

    ASSERT_TRUE(scan(home_u, {file("x", 3)}));
    EXPECT_EQ(rec.take(), (Lines{"R:x@srv/home/u", "A:x@srv/home/u"}));
    KV_FileTreeNode* node = tree.find(x.list());
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->is_dir());
    EXPECT_EQ(node->list().size(), 0u) << "a file keeps nothing of the folder it was";

    ASSERT_TRUE(scan(home_u, {KV_FileData("x", true)}));
    EXPECT_EQ(rec.take(), (Lines{"R:x@srv/home/u", "A:x@srv/home/u"}));
    EXPECT_TRUE(tree.find(x.list())->is_dir());
}

TEST_F(KV_FileTreeTest, SweepRemovesWhatTheListingLacksAndKeepsTheWayUp)
{
    listing(home_u, {file("gone", 1), file("stays", 2), file("gone2", 3)});
    rec.take();
    // The second listing lacks gone and gone2, so its end removes them in list order, between the
    // begin's notices and the end's own; '..' survives though no listing names it.
    listing(home_u, {file("stays", 2)});
    EXPECT_EQ(rec.take(), (Lines{"S:u@srv/home", "N2@srv/home/u", "R:gone@srv/home/u",
                                 "R:gone2@srv/home/u", "S:u@srv/home", "N3@srv/home/u"}));
    EXPECT_EQ(children(home_u), (Lines{"..", "stays"}));
}

TEST_F(KV_FileTreeTest, FailedListingKeepsChildrenOnlyOnTheWayToTheCurrentFolder)
{
    KV_PathDef aside = P({"srv", "home", "u", "aside"});
    listing(home_u, {file("f", 1), KV_FileData("aside", true)});
    listing(aside, {file("g", 1)});

    ASSERT_TRUE(ntf(home_u, KV_TREE_NTF_SCAN_BEGIN));
    // A failed end on the current folder keeps its children, unmarks them and records FAILED with
    // the server's text.
    ASSERT_TRUE(ntf(home_u, KV_TREE_NTF_SCAN_END, false, "550 denied"));
    EXPECT_EQ(children(home_u), (Lines{"..", "aside", "f"}));
    KV_FileTreeNode* u = tree.find(home_u.list());
    EXPECT_EQ(u->status(), KV_TREE_NODE_STAT_FAILED);
    EXPECT_STREQ(u->err_str().data(), "550 denied");
    for (KV_FileTreeNode* c : u->list()) {
        EXPECT_FALSE(c->marked()) << c->name().data();
    }

    ASSERT_TRUE(ntf(aside, KV_TREE_NTF_SCAN_BEGIN));
    // aside is not on the way to the current folder, so its failed end removes all but '..'.
    ASSERT_TRUE(ntf(aside, KV_TREE_NTF_SCAN_END, false, "gone"));
    EXPECT_EQ(children(aside), (Lines{".."}));

    // A scan request sets REQUESTED and a status reset returns it to NONE without touching
    // children.
    ASSERT_TRUE(ntf(aside, KV_TREE_NTF_SCAN_REQ));
    EXPECT_EQ(tree.find(aside.list())->status(), KV_TREE_NODE_STAT_REQUESTED);
    ASSERT_TRUE(ntf(aside, KV_TREE_NTF_STATUS_RESET));
    EXPECT_EQ(tree.find(aside.list())->status(), KV_TREE_NODE_STAT_NONE);
}

TEST_F(KV_FileTreeTest, ListingOfAnUnknownFolderCreatesTheWayThere)
{
    KV_PathDef deep = P({"srv", "var", "log"});
    // A batch for an unknown folder below the known root creates var and log on the way and adds
    // syslog to log.
    ASSERT_TRUE(scan(deep, {file("syslog", 7)}));
    EXPECT_EQ(rec.take(), (Lines{"A:var@srv", "A:log@srv/var", "A:syslog@srv/var/log"}));
    EXPECT_TRUE(tree.find(P({"srv", "var"}).list())->rdonly()) << "first-level folder";
    EXPECT_FALSE(tree.find(deep.list())->rdonly());
    EXPECT_EQ(tree.find(deep.list())->valid_items(), 1u);

    // A path that does not start at the root cannot be created, and a begin on an unknown folder
    // fails; neither tells any receiver.
    EXPECT_FALSE(scan(P({"elsewhere", "x"}), {file("y", 1)}));
    EXPECT_FALSE(ntf(P({"srv", "nowhere"}), KV_TREE_NTF_SCAN_BEGIN));
    EXPECT_TRUE(rec.take().empty()) << "messages about unknown paths tell nobody";

    // This tree never had a current folder, so it has no root to build from.
    KV_FileTree empty;
    KV_MsgTreeScan msg(deep);
    msg.nodes.add(new KV_FileTreeNode(true, file("a", 1)));
    EXPECT_FALSE(empty.process_ntf(&msg)) << "without a root nothing can be created";
    EXPECT_EQ(msg.nodes.size(), 1u) << "the node stays with the message";
}

TEST_F(KV_FileTreeTest, NameTwiceInOneListingUpdatesItsFirstNode)
{
    // No begin was sent, so no '..' is added; the second d updates the first node to size 2 and is
    // told as a change.
    ASSERT_TRUE(scan(home_u, {file("d", 1), file("e", 0), file("d", 2)}));
    EXPECT_EQ(rec.take(), (Lines{"A:d@srv/home/u", "A:e@srv/home/u", "C:d@srv/home/u"}));
    EXPECT_EQ(children(home_u), (Lines{"d", "e"}));
    EXPECT_EQ(tree.find(tree.find(home_u.list()), "d")->fdc().size(false), 2);
}

TEST_F(KV_FileTreeTest, CaseInsensitiveTreeMatchesNamesIgnoringCase)
{
    KV_FileTree t;
    // Without case sensitivity SRV/A/B finds srv/a/b, and Readme and README name one node.
    t.set_case_sens(false);
    KV_MsgTreePwd pwd(P({"srv", "a", "b"}));
    ASSERT_TRUE(t.process_ntf(&pwd));
    KV_MsgTreeScan msg(P({"SRV", "A", "B"}));
    msg.nodes.add(new KV_FileTreeNode(true, file("Readme", 1)));
    msg.nodes.add(new KV_FileTreeNode(true, file("README", 2)));
    ASSERT_TRUE(t.process_ntf(&msg));
    KV_FileTreeNode* b = t.find(P({"srv", "a", "b"}).list());
    ASSERT_EQ(b->list().size(), 1u);
    // The later README's size 2 replaced Readme's 1, and the lowercase lookup finds the node.
    EXPECT_EQ(t.find(b, "readme")->fdc().size(false), 2);
}

// A large folder merges in near-linear time: listed in random order, listed
// again, then listed with every other entry gone. The result must be the same
// as entry-by-entry merging would give: every name once, sorted, the gone ones
// told as removed.
TEST_F(KV_FileTreeTest, LargeFolderMergesAndSweeps)
{
    // 100000 zero-padded names sort in the same order as their numbers.
    const int count = 100000;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char buf[16];
        snprintf(buf, sizeof buf, "f%06d", i);
        names.emplace_back(buf);
    }
    std::vector<std::string> shuffled = names;
    // A fixed seed gives the same shuffle on every run.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));

    auto send = [&](bool odd_only) {
        ASSERT_TRUE(ntf(home_u, KV_TREE_NTF_SCAN_BEGIN));
        KV_MsgTreeScan msg(home_u);
        for (const std::string& n : shuffled) {
            // With zero padding, an odd last digit means an odd index, so odd_only keeps exactly
            // half the names.
            if (!odd_only || (n.back() - '0') % 2 == 1) {
                msg.nodes.add(new KV_FileTreeNode(true, file(n.c_str(), 1)));
            }
        }
        ASSERT_TRUE(tree.process_ntf(&msg));
        ASSERT_TRUE(ntf(home_u, KV_TREE_NTF_SCAN_END, true));
    };
    send(false);
    send(false);
    KV_FileTreeNode* u = tree.find(home_u.list());
    // One entry more than count, for '..'.
    ASSERT_EQ(u->list().size(), static_cast<uint32_t>(count + 1));
    EXPECT_EQ(u->valid_items(), static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
        // '..' sorts first, so name i is at index i + 1.
        ASSERT_STREQ(u->list().at(i + 1)->name().data(), names[i].c_str());
    }
    size_t added = rec.take().size();
    // The first listing tells A for '..', S and N2, 100000 additions, then S and N3, which is
    // 100005 lines; the second, with no changes, tells only S, N2, S and N3, which makes count +
    // 9.
    EXPECT_EQ(added, static_cast<size_t>(count) + 9)
        << "\"..\", the entries and the notices; the second listing told nothing new";

    send(true);
    ASSERT_EQ(u->list().size(), static_cast<uint32_t>(count / 2 + 1));
    for (int i = 0; i < count / 2; ++i) {
        ASSERT_STREQ(u->list().at(i + 1)->name().data(), names[2 * i + 1].c_str());
    }
    Lines log = rec.take();
    size_t removed =
        std::count_if(log.begin(), log.end(), [](const std::string& l) { return l[0] == 'R'; });
    EXPECT_EQ(removed, static_cast<size_t>(count / 2));
    // log[0] and log[1] are the begin's S and N2, so the first removal, of f000000, is at index 2.
    EXPECT_EQ(log[2], "R:" + names[0] + "@srv/home/u") << "removals in list order";
    EXPECT_EQ(u->list().capacity(), u->list().size()) << "storage cut back after the sweep";
}

// A listing goes through the informer, which sorts it by name on the
// sending thread; the tree then merges it without sorting it again. Whether
// the order came with the message or not, the tree must end the same and
// tell the same notices in listing order. Also when the order was made with
// another case sensitivity than the tree's (it is then not used), with
// names listed twice, and with names the folder already knows.
TEST(KV_FileTree, ListingSortedByItsSenderMergesAsOneSortedHere)
{
    // tree_case_sens sets the tree, node_case_sens the nodes and hence the sender's sort; known
    // names are listed before the compared batch.
    struct Case
    {
        const char* what;
        bool tree_case_sens;
        bool node_case_sens;
        std::vector<const char*> known;
        std::vector<const char*> listed;
    };
    const Case cases[] = {
        {"new names", true, true, {}, {"m", "b", "z", "a", "B"}},
        {"known names and new ones", true, true, {"c", "k"}, {"k", "a", "d", "c", "b"}},
        {"a name listed twice", true, true, {"k"}, {"q", "k", "a", "q", "k"}},
        {"case-insensitive tree", false, false, {"Readme"}, {"b", "README", "A", "a", "readme"}},
        {"order of another case sensitivity", false, true, {"x"}, {"X", "b", "B", "a"}},
        {"the way up and a name three times", true, true, {"m"}, {"..", "m", "c", "c", "m", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KV_PathDef dir = P({"srv", "d"});
        // Both trees are listed alike; only the second listing differs:
        // once with the sender's order, once without.
        auto run = [&](bool through_informer, Lines& log) {
            KV_FileTree t;
            t.set_case_sens(c.tree_case_sens);
            Recorder r;
            t.reg(&r);
            KV_MsgTreePwd pwd(dir);
            EXPECT_TRUE(t.process_ntf(&pwd));
            KV_MsgTreeScan first(dir);
            for (const char* name : c.known) {
                // The known names go in as a batch without begin or end, so later batches merge
                // with them and nothing is swept.
                first.nodes.add(new KV_FileTreeNode(c.node_case_sens, file(name, 1)));
            }
            EXPECT_TRUE(t.process_ntf(&first));
            r.take();
            auto* msg = new KV_MsgTreeScan(dir);
            for (size_t i = 0; i < c.listed.size(); ++i) {
                // The way up is a folder, which a listing does not count.
                const KV_FileData fd = std::string(c.listed[i]) == ".."
                                           ? KV_FileData("..", true)
                                           : file(c.listed[i], static_cast<int64_t>(i + 2));
                msg->nodes.add(new KV_FileTreeNode(c.node_case_sens, fd));
            }
            KV_Informer informer;
            KV_Msg* popped = msg;
            if (through_informer) {
                // Sending fills msg->order with indices into nodes sorted by name under the nodes'
                // case sensitivity; pop returns the same message object.
                informer.send(msg);
                popped = informer.pop();
                EXPECT_EQ(popped, msg);
                EXPECT_EQ(msg->order.size(), c.listed.size()) << "sorted when sent";
                EXPECT_EQ(msg->order_case_sens, c.node_case_sens);
                EXPECT_TRUE(std::is_sorted(
                    msg->order.begin(), msg->order.end(), [&](uint32_t a, uint32_t b) {
                        return msg->nodes.at(a)->name().compare(msg->nodes.at(b)->name(),
                                                                c.node_case_sens) < 0;
                    }));
            } else {
                // A message handed straight to the tree has no order, so the tree must order it
                // itself.
                EXPECT_TRUE(msg->order.empty());
            }
            EXPECT_TRUE(t.process_ntf(popped));
            KV_Informer::destroy(popped);
            log = r.take();
            KV_FileTreeNode* d = t.find(dir.list());
            // The item count, byte sum and each child's name and size are appended, so the two
            // runs are compared on the final tree as well as on the notices.
            log.push_back("counted " + std::to_string(d->valid_items()) + " " +
                          std::to_string(d->sum_size()));
            for (KV_FileTreeNode* child : d->list()) {
                log.push_back(std::string("child ") + child->name().data() + " " +
                              std::to_string(child->fdc().size(false)));
            }
        };
        Lines sorted_there;
        Lines sorted_here;
        run(true, sorted_there);
        run(false, sorted_here);
        EXPECT_EQ(sorted_there, sorted_here);
        EXPECT_FALSE(sorted_here.empty());
    }
}

// ----------------------------------------------------------- expand notices

TEST_F(KV_FileTreeTest, ExpandNotices)
{
    KV_PathDef made = P({"srv", "home", "u", "made"});
    // true here marks the created folder as expected until a listing confirms it.
    KV_MsgTreeExp create(made, KV_TREE_EXP_CREATED, true);
    ASSERT_TRUE(tree.process_ntf(&create));
    KV_FileTreeNode* n = tree.find(made.list());
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->is_dir());
    EXPECT_TRUE(!n->marked() && n->expected());
    EXPECT_TRUE(tree.process_ntf(&create)) << "a known name is left alone";
    EXPECT_EQ(rec.take(), (Lines{"A:made@srv/home/u"}));

    // A listing confirms it: no longer marked nor expected.
    ASSERT_TRUE(scan(home_u, {KV_FileData("made", true)}));
    EXPECT_FALSE(n->marked() || n->expected());

    // A listing with extended data gives perm a rights string that the chmod notice can then
    // replace.
    KV_MsgTreeScan listing_ext(home_u);
    listing_ext.nodes.add(
        new KV_FileTreeNode(true, KV_FileDataExt("perm", "", 0, "rw", "", "", KV_Time())));
    ASSERT_TRUE(tree.process_ntf(&listing_ext));
    rec.take();
    KV_PathDef perm = P({"srv", "home", "u", "perm"});
    KV_MsgTreeExp chmod(perm, KV_TREE_EXP_CHMOD, KV_String("r-"), false);
    ASSERT_TRUE(tree.process_ntf(&chmod));
    EXPECT_STREQ(static_cast<const KV_FileDataExt&>(tree.find(perm.list())->fdc()).accf().data(),
                 "r-");

    // This removal also tells, after perm's change notice, that made is gone.
    KV_MsgTreeExp remove(made, KV_TREE_EXP_REMOVED, false);
    ASSERT_TRUE(tree.process_ntf(&remove));
    EXPECT_EQ(tree.find(made.list()), nullptr);
    EXPECT_EQ(rec.take(), (Lines{"C:perm@srv/home/u", "R:made@srv/home/u"}));
    EXPECT_FALSE(tree.process_ntf(&remove)) << "nothing left to remove";

    // srv/no does not exist, so the creation has no parent folder and fails.
    KV_MsgTreeExp orphan(P({"srv", "no", "x"}), KV_TREE_EXP_CREATED, false);
    EXPECT_FALSE(tree.process_ntf(&orphan));
}

// A worker may list a folder while another renames or makes an entry in it:
// the listing can have read the folder before the change, so its end must
// not sweep the entry that the change's notice added.
TEST_F(KV_FileTreeTest, EntryMadeWhileItsFolderIsListedOutlivesThatListing)
{
    listing(home_u, {KV_FileData("dir", true), file("f", 1)});
    // The removal of dir and the creation of moved arrive between the begin and the end, and the
    // batch names only f.
    ASSERT_TRUE(ntf(home_u, KV_TREE_NTF_SCAN_BEGIN));
    KV_MsgTreeExp gone(P({"srv", "home", "u", "dir"}), KV_TREE_EXP_REMOVED, true);
    KV_MsgTreeExp made(P({"srv", "home", "u", "moved"}), KV_TREE_EXP_CREATED, true);
    ASSERT_TRUE(tree.process_ntf(&gone));
    ASSERT_TRUE(tree.process_ntf(&made));
    ASSERT_TRUE(scan(home_u, {file("f", 1)}));
    ASSERT_TRUE(ntf(home_u, KV_TREE_NTF_SCAN_END, true));
    // moved outlives the end's sweep because it was created during this listing; dir stays gone
    // through its removal notice.
    EXPECT_EQ(children(home_u), (Lines{"..", "f", "moved"}));

    // The next listing decides as any other.
    listing(home_u, {file("f", 1)});
    EXPECT_EQ(children(home_u), (Lines{"..", "f"}));
}

// A rename within a folder: the removal carries the new name, and the entry
// is there at once with its size, time and kind, whether the new name sorts
// before or after the old one; the rename's own "created" notice then
// changes nothing.
TEST_F(KV_FileTreeTest, AnEntryRenamedInItsFolderKeepsItsSizeAndTime)
{
    listing(home_u, {file("m", 7), KV_FileData("sub", true)});
    // The time string is kept to check that it survives each rename.
    const KV_String stamp = tree.find(P({"srv", "home", "u", "m"}).list())->fdc().time();
    rec.take();
    std::string from = "m";
    // Renaming m to z then z to a moves the entry past sub both ways, so both sort directions are
    // covered.
    for (const char* to : {"z", "a"}) {
        SCOPED_TRACE(to);
        KV_MsgTreeExp gone(P({"srv", "home", "u", from.c_str()}), KV_TREE_EXP_REMOVED,
                           KV_String(to), false);
        KV_MsgTreeExp made(P({"srv", "home", "u", to}), KV_TREE_EXP_CREATED, false);
        ASSERT_TRUE(tree.process_ntf(&gone));
        ASSERT_TRUE(tree.process_ntf(&made));
        // The new name is told as added before the old name is told as removed, both from the
        // removal notice.
        EXPECT_EQ(rec.take(),
                  (Lines{"A:" + std::string(to) + "@srv/home/u", "R:" + from + "@srv/home/u"}));
        const KV_FileTreeNode* n = tree.find(P({"srv", "home", "u", to}).list());
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->fdc().size(false), 7);
        EXPECT_STREQ(n->fdc().time().data(), stamp.data());
        EXPECT_FALSE(n->is_dir());
        from = to;
    }
    EXPECT_EQ(children(home_u), (Lines{"..", "a", "sub"}));
}

// --------------------------------------------------------------- receivers

TEST_F(KV_FileTreeTest, ReceiversInRegistrationOrderUntilUnregistered)
{
    // Receivers hear notices in registration order; rec came first in SetUp, second after it.
    Recorder second("2");
    rec.tag = "1";
    ASSERT_TRUE(tree.reg(&second));
    ASSERT_TRUE(scan(home_u, {file("a", 1)}));
    EXPECT_EQ(rec.take(), (Lines{"1A:a@srv/home/u"}));
    EXPECT_EQ(second.take(), (Lines{"2A:a@srv/home/u"}));

    ASSERT_TRUE(tree.unreg(&rec));
    // A receiver can be unregistered once; a second try fails.
    EXPECT_FALSE(tree.unreg(&rec));
    ASSERT_TRUE(ntf(home_u, KV_TREE_NTF_RECV_ONLY));
    EXPECT_TRUE(rec.take().empty());
    EXPECT_EQ(second.take(), (Lines{"2N5@srv/home/u"}));
}

TEST_F(KV_FileTreeTest, GlobalReceiverHearsOnlyItsNode)
{
    struct Global : KV_FileTreeGlobalNtfRecv
    {
        void node_updated(KV_FileTreeNode* node) override { seen.push_back(node); }
        std::vector<KV_FileTreeNode*> seen;
    } global;
    // Before a global receiver is set, choosing the active node does nothing.
    tree.set_act_inf(tree.root()); // no global receiver yet: nothing happens
    tree.set_ntf(&global);
    KV_FileTreeNode* u = tree.find(home_u.list());
    tree.set_act_inf(u);
    // Changes to srv/home do not reach the global receiver, which hears only the node it was
    // given.
    ASSERT_TRUE(scan(P({"srv", "home"}), {file("z", 1)}));
    EXPECT_TRUE(global.seen.empty());
    ASSERT_TRUE(scan(home_u, {file("z", 1)}));
    ASSERT_TRUE(ntf(home_u, KV_TREE_NTF_SCAN_REQ));
    // The batch and the scan request each give one call with u.
    EXPECT_EQ(global.seen, (std::vector<KV_FileTreeNode*>{u, u}));
}

TEST_F(KV_FileTreeTest, Refresh)
{
    listing(home_u, {file("a", 1), KV_FileData("d", true)});
    ASSERT_TRUE(scan(P({"srv", "home", "u", "d"}), {file("in", 1)}));
    rec.take();

    // A flat refresh tells B, one F per child of u with the id 9, then E, all on u's path.
    EXPECT_TRUE(tree.refresh(home_u, 9, false));
    EXPECT_EQ(rec.take(), (Lines{"B:-@srv/home/u#9", "F:..@srv/home/u#9", "F:a@srv/home/u#9",
                                 "F:d@srv/home/u#9", "E:-@srv/home/u#9"}));

    // A recursive refresh descends into each folder after telling it, so d's child in follows d.
    EXPECT_TRUE(tree.refresh(P({"srv", "home"}), 0, true));
    EXPECT_EQ(rec.take(),
              (Lines{"B:-@srv/home", "F:u@srv/home", "F:..@srv/home/u", "F:a@srv/home/u",
                     "F:d@srv/home/u", "F:in@srv/home/u/d", "E:-@srv/home"}));

    // The empty path refreshes the root's own children.
    EXPECT_TRUE(tree.refresh(KV_PathDef(), 0, false));
    EXPECT_EQ(rec.take(), (Lines{"B:-@", "F:srv@", "E:-@"}));

    // An unknown path still tells B and E but returns false and names no entry.
    EXPECT_FALSE(tree.refresh(P({"srv", "missing"}), 0, true));
    EXPECT_EQ(rec.take(), (Lines{"B:-@srv/missing", "E:-@srv/missing"}));
}

// A refresh spread over slices: each slice names the last entry it told, and
// the next one starts after that name, so entries added or removed between
// slices neither repeat nor skip the others.
TEST_F(KV_FileTreeTest, RefreshInSlicesResumesAfterTheLastName)
{
    listing(home_u, {file("a", 1), file("c", 1), file("e", 1), file("g", 1), file("i", 1)});
    rec.take();
    KV_String after;
    // The first slice of 2 tells '..' and a and leaves after set to a.
    EXPECT_EQ(tree.refresh_part(home_u, 7, &after, 2), 2);
    EXPECT_EQ(rec.take(), (Lines{"F:..@srv/home/u#7", "F:a@srv/home/u#7"}));
    EXPECT_STREQ(after.data(), "a");
    // Between slices "a" and "e" go, "b" and "d" come.
    KV_MsgTreeExp gone_a(P({"srv", "home", "u", "a"}), KV_TREE_EXP_REMOVED, false);
    KV_MsgTreeExp gone_e(P({"srv", "home", "u", "e"}), KV_TREE_EXP_REMOVED, false);
    KV_MsgTreeExp new_b(P({"srv", "home", "u", "b"}), KV_TREE_EXP_CREATED, false);
    KV_MsgTreeExp new_d(P({"srv", "home", "u", "d"}), KV_TREE_EXP_CREATED, false);
    // These four notices change the list between slices, removing the last told entry a.
    for (KV_MsgTreeExp* m : {&gone_a, &gone_e, &new_b, &new_d}) {
        ASSERT_TRUE(tree.process_ntf(m));
    }
    rec.take();
    EXPECT_EQ(tree.refresh_part(home_u, 7, &after, 3), 3);
    // The slice starts after a by name, so b, c and d are told although a is gone.
    EXPECT_EQ(rec.take(), (Lines{"F:b@srv/home/u#7", "F:c@srv/home/u#7", "F:d@srv/home/u#7"}));
    // e was removed, so only g and i remain; 2 is fewer than the 3 asked.
    EXPECT_EQ(tree.refresh_part(home_u, 7, &after, 3), 2) << "the end: fewer than asked";
    EXPECT_EQ(rec.take(), (Lines{"F:g@srv/home/u#7", "F:i@srv/home/u#7"}));
    EXPECT_EQ(tree.refresh_part(home_u, 7, &after, 3), 0);
    // 0 means nothing after the last name; -1 means the folder is unknown.
    EXPECT_EQ(tree.refresh_part(P({"srv", "nowhere"}), 7, &after, 3), -1);
}

// A sweep of many removals told in one go held the program's window for a
// tenth of a second: with a carry hook the tree tells them a slice per
// call, and the receivers hear the same notices in the same order as
// without one.
int carry_calls = 0;
// Counts how often the tree calls its carry hook; the tests expect one call per carried sweep.
void CountCarry()
{
    ++carry_calls;
}

class KV_FileTreeCarry : public KV_FileTreeTest
{
protected:
    // With 2500 files kept down to 10, a sweep removes 2490, more than a slice of 1000, so it is
    // carried in slices.
    static constexpr int kFiles = 2500;
    static constexpr uint32_t kSlice = 1000;

    // The folder listed with kFiles files, then again with `kept` of them.
    static void relist(KV_FileTree& t, int kept)
    {
        // The first pass lists all kFiles names, the second only the first kept, so the second end
        // removes kFiles - kept.
        for (int pass = 0; pass < 2; ++pass) {
            KV_MsgTreeNtf begin(P({"srv", "home", "u"}), KV_TREE_NTF_SCAN_BEGIN, true, "");
            ASSERT_TRUE(t.process_ntf(&begin));
            KV_MsgTreeScan msg(P({"srv", "home", "u"}));
            for (int i = 0; i < (pass == 0 ? kFiles : kept); ++i) {
                char name[16];
                std::snprintf(name, sizeof name, "f%05d", i);
                msg.nodes.add(new KV_FileTreeNode(true, file(name, 1)));
            }
            ASSERT_TRUE(t.process_ntf(&msg));
            KV_MsgTreeNtf end(P({"srv", "home", "u"}), KV_TREE_NTF_SCAN_END, true, "");
            ASSERT_TRUE(t.process_ntf(&end));
        }
    }
};

TEST_F(KV_FileTreeCarry, ASweepIsToldASliceAtATimeWithTheSameNotices)
{
    // The same history in a tree that tells every sweep whole.
    KV_FileTree whole;
    // This tree has no carry hook, so its sweeps are told at once and give the reference notices.
    Recorder all;
    whole.reg(&all);
    KV_MsgTreePwd pwd(P({"srv", "home", "u"}));
    ASSERT_TRUE(whole.process_ntf(&pwd));
    all.take();
    relist(whole, 10);
    const Lines want = all.take();

    carry_calls = 0;
    tree.set_carry_hook(&CountCarry, kSlice);
    // The sweep of 2490 tells the first 1000 removals during the end, calls the hook once and
    // keeps the rest pending.
    relist(tree, 10);
    KV_FileTreeNode* u = tree.find(home_u.list());
    ASSERT_NE(u, nullptr);
    // The list itself is already swept to '..' and ten files; only the notices are delayed.
    EXPECT_EQ(u->list().size(), 11u) << "the list is swept at once";
    EXPECT_EQ(u->status(), KV_TREE_NODE_STAT_NONE);
    EXPECT_EQ(carry_calls, 1);
    EXPECT_TRUE(tree.carrying());
    Lines got = rec.take();
    const auto removals = [](const Lines& lines) {
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l[0] == 'R'; });
    };
    EXPECT_EQ(removals(got), kSlice);
    EXPECT_NE(got.back().substr(0, 1), "S") << "the end waits for the last removal";
    int calls = 0;
    bool more = true;
    // Each tell_carried call tells at most one slice and returns whether more is left: 1000 then
    // 490, so two calls end it.
    while (more) {
        more = tree.tell_carried();
        Lines slice = rec.take();
        EXPECT_LE(removals(slice), kSlice);
        got.insert(got.end(), slice.begin(), slice.end());
        ASSERT_LT(++calls, 10);
    }
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(tree.carrying());
    EXPECT_EQ(carry_calls, 1);
    // Put together, the sliced notices equal the whole tree's in content and order.
    EXPECT_EQ(got, want);

    // A sweep no larger than a slice is told whole, hook or not.
    relist(tree, kFiles - 5);
    EXPECT_FALSE(tree.carrying());
    EXPECT_EQ(carry_calls, 1);
}

// A message to the tree or a refresh while a sweep is carried first tells
// what is left of it: no receiver hears a notice before one that came
// earlier. A tree that goes with a carry pending frees its nodes.
TEST_F(KV_FileTreeCarry, WhatComesDuringACarryIsToldAfterIt)
{
    tree.set_carry_hook(&CountCarry, kSlice);
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        // Listing down to 0 removes all 2500; 1000 are told at once and 1500 stay carried.
        relist(tree, 0);
        ASSERT_TRUE(tree.carrying());
        rec.take();
        if (step == 0) {
            // A tree message first finishes the carry, then acts.
            ASSERT_TRUE(ntf(home_u, KV_TREE_NTF_SCAN_REQ));
        } else if (step == 1) {
            // A refresh likewise finishes the carry first.
            ASSERT_TRUE(tree.refresh(home_u, 3, false));
        } else {
            // Not a tree message: the carry stays.
            KV_MsgErrNtf err(1, "x");
            ASSERT_TRUE(tree.process_ntf(&err));
            EXPECT_TRUE(tree.carrying());
            break;
        }
        EXPECT_FALSE(tree.carrying());
        const Lines got = rec.take();
        // The remaining 1500 removals take indices 0 to 1499, so the delayed end notices S and N3
        // sit at 1500 and 1501, before anything the new request caused.
        ASSERT_GT(got.size(), size_t{kFiles - kSlice + 1});
        const size_t end = kFiles - kSlice;
        EXPECT_EQ(got[end - 1].substr(0, 1), "R");
        EXPECT_EQ(got[end], "S:u@srv/home");
        EXPECT_EQ(got[end + 1], "N3@srv/home/u");
    }
}

TEST(KV_FileTree, DestructionTellsNobody)
{
    Recorder r;
    {
        KV_FileTree t;
        // The receiver stays registered when the tree is destroyed at the end of this block.
        t.reg(&r);
        KV_MsgTreePwd pwd(P({"srv", "a"}));
        ASSERT_TRUE(t.process_ntf(&pwd));
        r.take();
    }
    // Destroying the tree removed its nodes without telling the receiver.
    EXPECT_TRUE(r.take().empty());
}

TEST(KV_FileTree, ProcessNtfOnOtherMessages)
{
    KV_FileTree t;
    // A null message is refused; a message of another kind is accepted and ignored.
    EXPECT_FALSE(t.process_ntf(nullptr));
    KV_MsgErrNtf err(1, "x");
    EXPECT_TRUE(t.process_ntf(&err));
}
