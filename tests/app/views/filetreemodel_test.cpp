// The folder tree's model under Qt's model checker follows the notices a
// pane's folder tree gets: folders and files arriving in their sorted place
// under their folder, going with everything below them, a folder listed
// again and emptied first, renamed, changed, marked as holding entries
// before they are known, and the folder a drag hovers over drawn
// highlighted; with the pictures, colour and tip the pane gives them.
#include "views/filetreemodel.h"

#include "kv_nodelook.h"
#include "shell/wndutil.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBrush>
#include <QPalette>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum class Ntf {
    kAdded,   // "a b/": entries arrive under the folder `in`
    kRemoved, // "a": entries go with all below them; their nodes are freed
    kEmptied, // the folder `in` is listed again: its items go first
    kChanged, // "a": an entry's data change
    kRenamed, // "a>b": the old entry goes, the renamed one arrives
    kFull,    // "a": the folder holds entries, not yet known
    kEmpty,   // "a": the folder holds none after all
    kDropOn,  // "a": a drag hovers over the folder
    kDropOff, // the drag leaves
};

struct Step
{
    Ntf ntf;
    const char* in; // the folder, as a path from the top ("" the top level)
    const char* names;
    // The tree after the step: names in item order, a folder's items in
    // brackets after it, "[?]" for one that holds entries not yet known.
    const char* tree;
};

struct TreeCase
{
    const char* what;
    std::vector<Step> steps;
};

std::string Std(const KV_String& s)
{
    return std::string(s.data(), s.length());
}

std::string Join(const std::string& in, const std::string& name)
{
    return in.empty() ? name : in + "/" + name;
}

// The tree shows a folder's name escaped and edits the name itself.
TEST(CFileTreeModel, ANameIsShownEscapedAndEditedAsItIs)
{
    CFileTreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const std::string name = "in\x1B[2J\xC2\x9B\xE2\x80\xAE"
                             "dir";
    KV_FileTreeNode node(true, KV_FileData(name.c_str(), true));
    CFileTreeData* item = model.Insert(model.Root(), &node);
    ASSERT_NE(item, nullptr);
    const QModelIndex at = model.IndexOf(item);
    EXPECT_EQ(at.data(Qt::DisplayRole).toString(), QStringLiteral("in\\x1B[2J\\u009B\\u202Edir"));
    EXPECT_EQ(at.data(Qt::EditRole).toString(), QString::fromUtf8(name.c_str()));
}

class CFileTreeModelNtf : public ::testing::TestWithParam<TreeCase>
{
protected:
    // The item of a path; the top for "".
    CFileTreeData* ItemOf(const std::string& path)
    {
        CFileTreeData* item = model.Root();
        std::string walked;
        std::istringstream parts(path);
        for (std::string part; item != nullptr && std::getline(parts, part, '/');) {
            walked = Join(walked, part);
            item = item->ChildOf(nodes.at(walked).get());
        }
        return item;
    }

    void Apply(const Step& step)
    {
        const std::string in = step.in;
        for (const std::string& n : Words(step.names)) {
            switch (step.ntf) {
            case Ntf::kAdded:
                Add(in, n);
                break;
            case Ntf::kRemoved:
                Remove(Join(in, n));
                break;
            case Ntf::kChanged: {
                KV_FileTreeNode* node = nodes.at(Join(in, n)).get();
                *node = KV_FileTreeNode(true, KV_FileData(n.c_str(), "t", ++grown, KV_Time()));
                model.Update(ItemOf(Join(in, n)));
                break;
            }
            case Ntf::kRenamed: {
                const size_t arrow = n.find('>');
                Remove(Join(in, n.substr(0, arrow)));
                Add(in, n.substr(arrow + 1));
                break;
            }
            case Ntf::kFull:
            case Ntf::kEmpty:
                model.SetHasChildren(ItemOf(Join(in, n)), step.ntf == Ntf::kFull);
                break;
            case Ntf::kDropOn:
                model.SetDropItem(ItemOf(Join(in, n)));
                break;
            default:
                break;
            }
        }
        if (step.ntf == Ntf::kEmptied) {
            model.RemoveChildren(ItemOf(in));
            FreeBelow(in);
        } else if (step.ntf == Ntf::kDropOff) {
            model.SetDropItem(nullptr);
        }
    }

    void Add(const std::string& in, const std::string& spelling)
    {
        std::unique_ptr<KV_FileTreeNode> node = MakeTestNode(spelling);
        const std::string path = Join(in, Std(node->name()));
        std::unique_ptr<KV_FileTreeNode>& at = nodes[path];
        at = std::move(node);
        model.Insert(ItemOf(in), at.get());
    }

    void Remove(const std::string& path)
    {
        model.Remove(ItemOf(path));
        FreeBelow(path);
        nodes.erase(path);
    }

    // The browse tree frees the nodes below a folder that goes or is
    // listed again.
    void FreeBelow(const std::string& path)
    {
        const std::string prefix = path.empty() ? "" : path + "/";
        for (auto n = nodes.begin(); n != nodes.end();) {
            n = n->first.size() > prefix.size() && n->first.compare(0, prefix.size(), prefix) == 0
                    ? nodes.erase(n)
                    : std::next(n);
        }
    }

    std::string Tree(const QModelIndex& parent = QModelIndex()) const
    {
        std::string tree;
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex i = model.index(row, 0, parent);
            tree +=
                (tree.empty() ? "" : " ") + model.data(i, Qt::DisplayRole).toString().toStdString();
            if (model.rowCount(i) > 0) {
                tree += "[" + Tree(i) + "]";
            } else if (model.hasChildren(i)) {
                tree += "[?]";
            }
        }
        return tree;
    }

    // What every item shows: its name, the pane's picture, colour and tip,
    // and the highlight while a drag hovers over it.
    void CheckLooks(const QModelIndex& parent = QModelIndex()) const
    {
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex i = model.index(row, 0, parent);
            const CFileTreeData* item = model.DataOf(i);
            ASSERT_EQ(model.parent(i), parent);
            const QString name = QString::fromStdString(Std(item->node->name()));
            SCOPED_TRACE(name.toStdString());
            EXPECT_EQ(model.data(i, Qt::DisplayRole).toString(), name);
            EXPECT_FALSE(model.data(i, Qt::DecorationRole).value<QIcon>().isNull());
            EXPECT_EQ(model.data(i, Qt::ToolTipRole).toString(), PlainToolTip(name + " alone"));
            if (item == model.GetDropItem()) {
                EXPECT_EQ(model.data(i, Qt::BackgroundRole).value<QBrush>(),
                          QApplication::palette().brush(QPalette::Highlight));
                EXPECT_EQ(model.data(i, Qt::ForegroundRole).value<QBrush>(),
                          QApplication::palette().brush(QPalette::HighlightedText));
            } else {
                EXPECT_FALSE(model.data(i, Qt::BackgroundRole).isValid());
                EXPECT_EQ(model.data(i, Qt::ForegroundRole).value<QColor>(),
                          CTestNodeLook::Colour(item->node->is_dir() ? CTestNodeLook::kFolderColour
                                                                     : CTestNodeLook::kFileColour));
            }
            CheckLooks(i);
        }
    }

    CTestNodeLook look;
    CFileTreeModel model;
    int64_t grown = 1000;
    // By path from the top.
    std::map<std::string, std::unique_ptr<KV_FileTreeNode>> nodes;
};

TEST_P(CFileTreeModelNtf, ItemsFollowTheNotices)
{
    // Checks every change as it is made, and stops the program at the first
    // that breaks the rules of a model.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.SetPane(&look);
    int n = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE(testing::Message()
                     << "step " << ++n << " (" << step.in << ": " << step.names << ")");
        Apply(step);
        EXPECT_EQ(Tree(), step.tree);
        CheckLooks();
    }
}

const TreeCase kTreeCases[] = {
    {"ArrivalsTakeTheirSortedPlaceFoldersFirst",
     {{Ntf::kAdded, "", "top/", "top"},
      {Ntf::kAdded, "top", "d a/ e c/ b", "top[a c b d e]"},
      {Ntf::kAdded, "top/c", "x y/", "top[a c[y x] b d e]"}}},
    {"AFolderGoesWithEverythingBelowIt",
     {{Ntf::kAdded, "", "top/", "top"},
      {Ntf::kAdded, "top", "a/ b/ f", "top[a b f]"},
      {Ntf::kAdded, "top/a", "x/ y", "top[a[x y] b f]"},
      {Ntf::kAdded, "top/a/x", "z", "top[a[x[z] y] b f]"},
      {Ntf::kRemoved, "top", "a", "top[b f]"},
      {Ntf::kRemoved, "top", "f b", "top"}}},
    {"AFolderListedAgainIsEmptiedFirst",
     {{Ntf::kAdded, "", "top/", "top"},
      {Ntf::kAdded, "top", "a/ b", "top[a b]"},
      {Ntf::kAdded, "top/a", "x y", "top[a[x y] b]"},
      {Ntf::kEmptied, "top/a", "", "top[a b]"},
      {Ntf::kAdded, "top/a", "y", "top[a[y] b]"},
      {Ntf::kEmptied, "top", "", "top"},
      {Ntf::kAdded, "top", "c", "top[c]"}}},
    {"TheTopLevelListedAgainStartsOver",
     {{Ntf::kAdded, "", "one/ two/", "one two"},
      {Ntf::kAdded, "two", "a", "one two[a]"},
      {Ntf::kEmptied, "", "", ""},
      {Ntf::kAdded, "", "three/", "three"}}},
    {"ARenamedEntryMovesToItsNewPlace",
     {{Ntf::kAdded, "", "top/", "top"},
      {Ntf::kAdded, "top", "a/ m z", "top[a m z]"},
      {Ntf::kAdded, "top/a", "x", "top[a[x] m z]"},
      {Ntf::kRenamed, "top", "a>y/", "top[y m z]"},
      {Ntf::kRenamed, "top", "z>b", "top[y b m]"},
      {Ntf::kChanged, "top", "m", "top[y b m]"}}},
    {"AFolderShowsItHoldsEntriesBeforeTheyAreKnown",
     {{Ntf::kAdded, "", "top/", "top"},
      {Ntf::kAdded, "top", "a/+ b/", "top[a[?] b]"},
      {Ntf::kFull, "top", "b", "top[a[?] b[?]]"},
      {Ntf::kEmpty, "top", "a", "top[a b[?]]"},
      {Ntf::kAdded, "top/b", "x", "top[a b[x]]"},
      {Ntf::kRemoved, "top/b", "x", "top[a b[?]]"}}},
    {"AHoveredFolderIsHighlightedUntilTheDragLeavesOrItGoes",
     {{Ntf::kAdded, "", "top/ other/", "other top"},
      {Ntf::kDropOn, "", "other", "other top"},
      {Ntf::kAdded, "top", "a/", "other top[a]"},
      {Ntf::kDropOn, "top", "a", "other top[a]"},
      {Ntf::kDropOn, "", "other", "other top[a]"},
      {Ntf::kDropOff, "", "", "other top[a]"},
      {Ntf::kDropOn, "top", "a", "other top[a]"},
      {Ntf::kRemoved, "top", "a", "other top"}}},
};

// Names the case in a failure's message.
void PrintTo(const TreeCase& c, std::ostream* os)
{
    *os << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, CFileTreeModelNtf, ::testing::ValuesIn(kTreeCases),
                         [](const auto& info) { return std::string(info.param.what); });

} // namespace
