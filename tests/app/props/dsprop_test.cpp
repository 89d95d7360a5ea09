// The sheet and page base with a small page that edits one option of its
// target: which page loads and saves when, what inheriting greys and shows,
// and how a refused value keeps the sheet open on its field.
#include "props/dsprop.h"
#include "res/ids.h"

#include "datasources/kv_dstree.h"
#include "datasources/kv_dstreenodeds.h"
#include "datasources/kv_dstreenodegrp.h"
#include "foundation/kv_errhandler.h"
#include "shell/kivrelapp.h"
#include "support/kv_dlgdriver.h"
#include "support/kv_testtools.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Edits the scan-cache size of its target: the parent's options while
// inheriting, else its own.
class ScanPage : public CDsPropPage
{
public:
    // Both pointers point into the fixture's node and group, which outlive every sheet a test
    // makes; the page itself never creates or frees them.
    ScanPage(KV_FileManOpts* own, KV_FileManOpts* parent)
        : CDsPropPage(IDD_FTP_DETAILS, "Details", true), own(own), parent(parent)
    {
        auto* edit = new QLineEdit(this);
        // The object name is the control id in decimal, the same id that the exchange and the Item
        // lookups below use.
        edit->setObjectName(QString::number(IDC_SCAN_CACHE));
        PageLayout()->addWidget(edit);
    }
    // The parent's options are used only while inheriting and with a parent pointer; otherwise the
    // page works on its own options.
    KV_FileManOpts* Target() const { return IsInherited() && parent ? parent : own; }
    // The count lets the tests prove that a page never shown was never loaded. The value must be
    // in scan before the base call, because the tests then find it in the edit.
    void LoadData() override
    {
        ++loads;
        scan = Target()->scan_cache();
        CDsPropPage::LoadData();
    }
    // The target is written only when the base call accepts the page, so a refused value leaves
    // the node's options as they were (7 in the refusal test).
    bool SaveData() override
    {
        if (!CDsPropPage::SaveData()) {
            return false;
        }
        Target()->set_scan_cache(scan);
        return true;
    }
    // Reads the edit rather than scan, so the tests see what is displayed, including text not yet
    // exchanged.
    QString Shown() const { return Item<QLineEdit>(IDC_SCAN_CACHE)->text(); }

    int loads = 0;

protected:
    void OnInitDialog() override
    {
        SetHelpTopic("#details");
        CDsPropPage::OnInitDialog();
    }
    // The base exchange runs first, then scan is bound with the range 0 to 9999: "10000" or an
    // overlong number gives the between message, while "-1" or empty text gives the
    // positive-integer message.
    void DoDataExchange(CDataExchange& dx) override
    {
        CDsPropPage::DoDataExchange(dx);
        dx.UInt(IDC_SCAN_CACHE, scan, 0, 9999);
    }

private:
    KV_FileManOpts* own;
    KV_FileManOpts* parent;
    // The page's copy of the value between the edit and its target; only SaveData passes it on.
    uint32_t scan = 0;
};

class DsPropBase : public ::testing::Test
{
protected:
    // The node starts with its own value 7 and does not inherit, while the group holds 99, so a
    // shown 99 can only come from the parent.
    void SetUp() override
    {
        node.set_name("Mirror");
        node.set_inh_params(false);
        node.params_ftp().opts_ftp().set_scan_cache(7);
        group = std::make_unique<KV_DsTreeNodeGrpFtp>(tree);
        group->set_name("Ftp");
        group->opts_ftp().set_scan_cache(99);
    }
    // A sheet over the node with two pages; `with_parent` gives it the group.
    std::unique_ptr<CDsProp> MakeSheet(bool with_parent)
    {
        // Only the sheet is given or denied the group. The pages always get the group's options,
        // so whether inheriting applies is decided by the sheet alone.
        auto sheet = std::make_unique<CDsProp>(&node, with_parent ? group.get() : nullptr, nullptr);
        // The page's "#details" is appended to this, giving "html\dspropftp.htm#details".
        sheet->SetSheetHelpTopic("html\\dspropftp.htm");
        first = new ScanPage(&node.params_ftp().opts_ftp(), &group->opts_ftp());
        second = new ScanPage(&node.params_ftp().opts_ftp(), &group->opts_ftp());
        sheet->AddPage(first);
        sheet->AddPage(second);
        return sheet;
    }

    // Declared before the tree because the tree is built from it, and members initialise in
    // declaration order.
    kvtest::NullErr eh;
    KV_DsTree tree{eh};
    KV_DsTreeNodeFtp node;
    std::unique_ptr<KV_DsTreeNodeGrpFtp> group;
    ScanPage* first = nullptr;
    ScanPage* second = nullptr;
};

TEST_F(DsPropBase, CaptionHelpAndButtons)
{
    auto sheet = MakeSheet(true);
    sheet->show();
    EXPECT_EQ(sheet->windowTitle(), "Mirror properties");
    EXPECT_EQ(sheet->GetButtons()->standardButtons(),
              QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_FALSE(sheet->windowIcon().isNull());
    EXPECT_EQ(first->GetHelpTopic(), "html\\dspropftp.htm#details");
    EXPECT_EQ(CKivrelApp::HelpUrl(first->Item(IDC_SCAN_CACHE)).contains("dspropftp.htm#details"),
              true);
    // Only the page shown was loaded.
    EXPECT_TRUE(first->IsCreated());
    EXPECT_FALSE(second->IsCreated());
    EXPECT_EQ(second->loads, 0);
}

TEST_F(DsPropBase, InheritingShowsTheGroupGreyedAndGivesBackTheOwnEdits)
{
    auto sheet = MakeSheet(true);
    sheet->show();
    auto* box = first->Item<QCheckBox>(IDC_INHERIT);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), "Inherit properties from the parent node (Ftp).");
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(first->Shown(), "7");
    EXPECT_TRUE(first->Item(IDC_SCAN_CACHE)->isEnabled());

    // This typed value is what comes back when inheriting is switched off again later in this
    // test.
    first->Item<QLineEdit>(IDC_SCAN_CACHE)->setText("8"); // an edit not saved yet
    box->click();
    EXPECT_TRUE(node.inh_params());
    EXPECT_EQ(first->Shown(), "99");
    EXPECT_FALSE(first->Item(IDC_SCAN_CACHE)->isEnabled());
    EXPECT_TRUE(box->isEnabled());
    EXPECT_TRUE(box->isChecked());
    EXPECT_FALSE(second->IsCreated()) << "a page never shown is not loaded by the toggle";

    // The second page, first shown now, loads the state the toggle left.
    ASSERT_TRUE(sheet->SetActivePage(1));
    EXPECT_EQ(second->Shown(), "99");
    EXPECT_FALSE(second->Item(IDC_SCAN_CACHE)->isEnabled());
    EXPECT_TRUE(second->Item<QCheckBox>(IDC_INHERIT)->isChecked());

    second->Item<QCheckBox>(IDC_INHERIT)->click();
    EXPECT_FALSE(node.inh_params());
    // Unchecking restores the own value as typed before the box was checked, on both pages, and
    // leaves the group's 99 alone.
    EXPECT_EQ(first->Shown(), "8") << "the own value as it was when the box was checked";
    EXPECT_EQ(second->Shown(), "8");
    EXPECT_TRUE(first->Item(IDC_SCAN_CACHE)->isEnabled());
    EXPECT_EQ(group->opts_ftp().scan_cache(), 99u);
}

TEST_F(DsPropBase, NoParentHidesTheBox)
{
    // The flag is set with no group to inherit from, so the sheet reports that it does not inherit
    // and shows the own 7.
    node.set_inh_params(true); // a flag without a group to inherit from
    auto sheet = MakeSheet(false);
    sheet->show();
    EXPECT_FALSE(first->Item(IDC_INHERIT)->isVisible());
    EXPECT_FALSE(sheet->IsInherited());
    EXPECT_TRUE(first->Item(IDC_SCAN_CACHE)->isEnabled());
    EXPECT_EQ(first->Shown(), "7");
}

TEST_F(DsPropBase, RefusedNumberKeepsTheSheetOpenOnItsField)
{
    struct Case
    {
        const char* typed;
        const char* message;
    } cases[] = {
        {"10000", "Please enter an integer between 0 and 9999."},
        {"99999999999999999999", "Please enter an integer between 0 and 9999."},
        {"-1", "Please enter a positive integer."},
        {"", "Please enter a positive integer."},
    };
    // Each case builds a fresh sheet, so no refused text carries over from the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        auto sheet = MakeSheet(true);
        sheet->show();
        ASSERT_TRUE(sheet->SetActivePage(1));
        second->Item<QLineEdit>(IDC_SCAN_CACHE)->setText(c.typed);
        // SetActivePage skips the leaving check, so the bad value on the second page is first met
        // by OK.
        ASSERT_TRUE(sheet->SetActivePage(0)); // as the program does: no leaving check
        QStringList shown;
        {
            kvtest::DialogDriver<QMessageBox> driver([&](QMessageBox& box) {
                shown << box.text();
                box.accept();
            });
            // The refusal shows exactly one box, keeps the result Rejected, turns the sheet to the
            // page holding the field, and leaves the node at 7.
            sheet->accept(); // OK checks every created page
        }
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.at(0), c.message);
        EXPECT_EQ(sheet->result(), QDialog::Rejected);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->GetActivePage(), second);
        EXPECT_EQ(node.params_ftp().opts_ftp().scan_cache(), 7u);
    }
}

TEST_F(DsPropBase, SwitchingTabsChecksTheLeftPage)
{
    auto sheet = MakeSheet(true);
    sheet->show();
    // Text that is not a number makes the tab switch fail its check, so the sheet stays on index 0
    // and the second page is never created.
    first->Item<QLineEdit>(IDC_SCAN_CACHE)->setText("abc");
    int boxes = 0;
    {
        kvtest::DialogDriver<QMessageBox> driver([&](QMessageBox& box) {
            ++boxes;
            box.accept();
        });
        sheet->GetTabs()->setCurrentIndex(1); // as a click on the tab
    }
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(sheet->GetTabs()->currentIndex(), 0);
    EXPECT_FALSE(second->IsCreated());
    // A valid value lets the same switch through, and only then is the second page created.
    first->Item<QLineEdit>(IDC_SCAN_CACHE)->setText("12");
    sheet->GetTabs()->setCurrentIndex(1);
    EXPECT_EQ(sheet->GetTabs()->currentIndex(), 1);
    EXPECT_TRUE(second->IsCreated());
}

TEST_F(DsPropBase, OkSavesCreatedPagesOnly)
{
    auto sheet = MakeSheet(true);
    sheet->show();
    first->Item<QLineEdit>(IDC_SCAN_CACHE)->setText("21");
    // If the second page's save ran, it would store 5000. The expected 21 shows that pages never
    // created are neither read nor saved.
    second->Item<QLineEdit>(IDC_SCAN_CACHE)->setText("5000"); // never shown: not read
    sheet->accept();
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(node.params_ftp().opts_ftp().scan_cache(), 21u);
    EXPECT_EQ(second->loads, 0);
}

} // namespace
