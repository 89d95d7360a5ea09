// A local folder that cannot be listed, opened as a person does (Enter on
// its row): the pane says why in its status line and stays where it was.
//
// The tests run as root, whom the permission bits do not stop. The case of
// another user's private folder therefore runs again in a child process of
// this program that first gives up the right to pass over them; threads
// inherit the capabilities of the thread that starts them, so the engine's
// workers, started after, cannot either.
#include "../views/kv_viewfixture.h"
#include "support/kv_childenv.h"

#include <filesystem>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr const char* kChildVar = "KV_TEST_UNREADABLE_NO_DAC";

// Drops the rights to read and search any folder from this thread's
// effective set; true when done.
bool DropDacOverride()
{
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &head, data) != 0) {
        return false;
    }
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        data[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
    }
    return syscall(SYS_capset, &head, data) == 0;
}

class Unreadable_MT : public kvtest::ViewFixture
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsSet(kChildVar)) {
            ASSERT_TRUE(DropDacOverride());
        }
        ViewFixture::SetUp();
    }

    // Whether this process must hand the case to a child to see a refusal.
    static bool PassesOverRights()
    {
        return geteuid() == 0 && !qEnvironmentVariableIsSet(kChildVar);
    }

    // Runs the current test again in a child process without the rights.
    static void RunInChild()
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        kvtest::RunTestInChild(
            kChildVar,
            QStringLiteral("%1.%2").arg(QString::fromUtf8(info->test_suite_name()),
                                        QString::fromUtf8(info->name())),
            120000);
    }

    static void SelectRow(CFileListView* list, const std::string& name)
    {
        if (!SetCurrentRow(list, name)) {
            ADD_FAILURE() << name << " is not listed";
        }
    }

    // Shows `work`, lets `spoil` make its folder "inner" unlistable after the
    // views showed it, opens it (Enter on its row in the list, or a click on
    // it in the folder tree) and checks what the pane says.
    void EnterSpoiled(const std::function<void()>& spoil, const char* reason,
                      bool from_tree = false)
    {
        Open(CBrowseSplt::kTree | CBrowseSplt::kList);
        ASSERT_TRUE(Show(work));
        CFileListView* list = List();
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(Until([&] {
            const std::vector<std::string> names = Names(list);
            return std::find(names.begin(), names.end(), "inner") != names.end();
        })) << testing::PrintToString(Names(list));
        const KV_PathDef before = Data()->GetPath();
        spoil();

        wnd->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(wnd.get()));
        if (from_tree) {
            CFileTreeView* tree = Tree();
            ASSERT_NE(tree, nullptr);
            KV_PathDef inner(before);
            ASSERT_TRUE(inner.append(KV_String("inner")));
            CFileTreeData* item = nullptr;
            ASSERT_TRUE(Until([&] { return (item = tree->ItemOf(inner)) != nullptr; }));
            const QModelIndex index = tree->GetModel()->IndexOf(item);
            tree->scrollTo(index);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier,
                              tree->visualRect(index).center());
        } else {
            list->GetItemView()->setFocus();
            SelectRow(list, "inner");
            QTest::keyClick(list->GetItemView(), Qt::Key_Return);
        }

        // The status line carries the system's reason first, as an error.
        const QString expected = QStringLiteral("\r\n1\r\n") + QString::fromUtf8(reason);
        EXPECT_TRUE(Until([&] { return wnd->StatusText().startsWith(expected); }, 10000))
            << wnd->StatusText().toStdString();
        // The pane (its bar names this folder) stays in the folder it was in,
        // with its entries.
        EXPECT_TRUE(Data()->GetPath().is_equal(before, true));
        const std::vector<std::string> names = Names(list);
        EXPECT_NE(std::find(names.begin(), names.end(), "inner"), names.end())
            << testing::PrintToString(names);
    }
};

TEST_F(Unreadable_MT, AFolderRemovedAfterItWasShownSaysSoAndTheFolderStays)
{
    ASSERT_TRUE(KV_File::mkdir((work + "/inner").c_str()));
    EnterSpoiled([&] { ASSERT_TRUE(std::filesystem::remove(work + "/inner")); },
                 "No such file or directory");
}

TEST_F(Unreadable_MT, AFolderRemovedAndClickedInTheFolderTreeSaysSo)
{
    ASSERT_TRUE(KV_File::mkdir((work + "/inner").c_str()));
    EnterSpoiled([&] { ASSERT_TRUE(std::filesystem::remove(work + "/inner")); },
                 "No such file or directory", true);
}

TEST_F(Unreadable_MT, AFolderReplacedByAFileSaysSo)
{
    ASSERT_TRUE(KV_File::mkdir((work + "/inner").c_str()));
    EnterSpoiled(
        [&] {
            ASSERT_TRUE(std::filesystem::remove(work + "/inner"));
            ASSERT_TRUE(kvtest::write_file(work + "/inner", "now a file"));
        },
        "Not a directory");
}

TEST_F(Unreadable_MT, AnotherUsersPrivateFolderSaysPermissionDenied)
{
    if (PassesOverRights()) {
        RunInChild();
        return;
    }
    const std::string inner = work + "/inner";
    ASSERT_TRUE(KV_File::mkdir(inner.c_str()));
    ASSERT_TRUE(kvtest::write_file(inner + "/secret.txt", "s"));
    if (geteuid() == 0) {
        // Still allowed: changing an owner is not passing over the bits.
        ASSERT_EQ(::chown(inner.c_str(), 65534, 65534), 0);
    }
    EnterSpoiled([&] { ASSERT_EQ(::chmod(inner.c_str(), geteuid() == 0 ? 0700 : 0), 0); },
                 "Permission denied");
    // Ours again, so that the temporary folder can be removed.
    if (geteuid() == 0) {
        EXPECT_EQ(::chown(inner.c_str(), 0, 0), 0);
    }
    EXPECT_EQ(::chmod(inner.c_str(), 0700), 0);
}

} // namespace
