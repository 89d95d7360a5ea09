// The pages one by one, over clones of nodes of a real tree: which fields
// a state enables, which values are refused with which message, and what
// reaches the engine objects.
#include "props/dspropsheets.h"
#include "res/ids.h"

#include "core/propvalues.h"
#include "core/strconv.h"
#include "dialogs/checkcombo.h"
#include "kv_propfixture.h"
#include "props/dsprophttp.h"
#include "ssh/kv_sshcipher.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <memory>

namespace {

using proptest::PoolTest;

// Fixture that builds sheets directly over a clone, without EditProperties. It owns at most one
// clone and one sheet at a time, and loops free both before making the next.
class Pages : public PoolTest
{
protected:
    void TearDown() override
    {
        // The sheet was built over the clone, so it is destroyed first and the clone after it.
        sheet.reset();
        KV_DsTreeNode::destr_clone(clone);
        PoolTest::TearDown();
    }
    // A clone of a tree node, as EditProperties makes it.
    template <class T> T* CloneOf(KV_DsTreeNode* node)
    {
        // The clone is kept in the member so TearDown frees it. A caller must free any earlier
        // clone first, or that one is lost.
        clone = pool->tree().clone(node, false);
        // dynamic_cast gives null when the clone is not of type T.
        return dynamic_cast<T*>(clone);
    }
    // Shows the sheet and page `index`.
    CDsPropPage* Show(int index)
    {
        sheet->show();
        sheet->SetActivePage(index);
        return sheet->GetPage(index);
    }
    // Presses OK; the error boxes' texts, in order.
    QStringList PressOk()
    {
        QStringList texts;
        // While this driver is in scope, every QMessageBox is answered: its text is recorded and
        // the box accepted. accept() therefore returns instead of waiting on an error box.
        kvtest::DialogDriver<QMessageBox> errors([&](QMessageBox& b) {
            texts << b.text();
            b.accept();
        });
        sheet->accept();
        return texts;
    }

    // Owned by the fixture and freed in TearDown through destr_clone.
    KV_DsTreeNode* clone = nullptr;
    std::unique_ptr<CDsProp> sheet;
};

TEST_F(Pages, FtpMainEnablesByAnonymityAndUse)
{
    // The ids array and each row's on[] array run in parallel: on[i] is the expected enabled state
    // of ids[i]. For example, an anonymous editable sheet greys only user, account and password.
    const int ids[] = {IDC_NAME, IDC_SERVER,   IDC_ANONYMOUS,   IDC_USER,    IDC_ACCOUNT,
                       IDC_PASS, IDC_SECURITY, IDC_SERVER_TYPE, IDC_DEF_DIR, IDC_COMMENT};
    struct Row
    {
        bool anonymous, editable;
        bool on[10];
    } rows[] = {
        {false, true, {true, true, true, true, true, true, true, true, true, true}},
        {true, true, {true, true, true, false, false, false, true, true, true, true}},
        // In use: the identity is fixed; security, type, folder, password
        // and description stay.
        {false, false, {false, false, false, false, false, true, true, true, true, true}},
        {true, false, {false, false, false, false, false, false, true, true, true, true}},
    };
    // One node with a login and one anonymous node, so both anonymity states are read from stored
    // data rather than clicked.
    KV_DsTreeNode* node = AddFtp("Mirror");
    KV_DsTreeNodeFtp anon_tmpl;
    anon_tmpl.set_name("Anon");
    anon_tmpl.params_ftp().set_dst_addr("ftp.example.com");
    anon_tmpl.params_ftp().set_anonymous(true);
    KV_DsTreeNode* anon = pool->tree().create(FtpGroup(), &anon_tmpl, 0, true);
    ASSERT_NE(anon, nullptr);
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "anonymous " << r.anonymous << " editable " << r.editable);
        sheet.reset();
        KV_DsTreeNode::destr_clone(clone);
        auto* ftp = CloneOf<KV_DsTreeNodeFtp>(r.anonymous ? anon : node);
        {
            // Any information note shown while the sheet is built is rejected, so construction
            // does not wait on it.
            kvtest::DialogDriver<CDlgAppInfo> notes([](CDlgAppInfo& d) { d.reject(); });
            // The third argument is the editable flag. With false, name, server and login fields
            // are greyed, as the last two rows expect.
            sheet = std::make_unique<CDsPropFtp>(ftp, nullptr, r.editable, nullptr);
        }
        CDsPropPage* main = Show(0);
        for (size_t i = 0; i < std::size(ids); ++i) {
            EXPECT_EQ(main->Item(ids[i])->isEnabled(), r.on[i]) << ids[i];
        }
    }
    // Clicking Anonymous switches the login fields at once.
    sheet.reset();
    KV_DsTreeNode::destr_clone(clone);
    // A fresh editable sheet over a non-anonymous clone. The click below turns anonymous on.
    sheet = std::make_unique<CDsPropFtp>(CloneOf<KV_DsTreeNodeFtp>(node), nullptr, true, nullptr);
    CDsPropPage* main = Show(0);
    main->Item<QCheckBox>(IDC_ANONYMOUS)->click();
    EXPECT_FALSE(main->Item(IDC_USER)->isEnabled());
    EXPECT_FALSE(main->Item(IDC_PASS)->isEnabled());
}

TEST_F(Pages, FtpMainChecksOnOk)
{
    // Each row gives server, user, anonymous flag and folder, plus the single expected message. A
    // folder is trimmed before it is checked: " pub " is refused as "pub" for lacking a leading
    // '/'. An empty folder passes, and an anonymous row needs no user.
    struct Row
    {
        const char* server;
        const char* user;
        bool anonymous;
        const char* folder;
        const char* message; // "" accepted
    } rows[] = {
        {"  ", "joe", false, "", "Invalid server address specified."},
        {"ftp.example.com", "  ", false, "", "Missing login parameter(s)."},
        {"ftp.example.com", "", true, "", ""},
        {"ftp.example.com", "joe", false, "pub", "Invalid path (pub)."},
        {"ftp.example.com", "joe", false, " pub ", "Invalid path (pub)."},
        {"ftp.example.com", "joe", false, "/pub", ""},
        {"ftp.example.com", "joe", false, "", ""},
    };
    KV_DsTreeNode* node = AddFtp("Mirror");
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.server << "|" << r.user << "|" << r.folder);
        sheet.reset();
        KV_DsTreeNode::destr_clone(clone);
        auto* ftp = CloneOf<KV_DsTreeNodeFtp>(node);
        sheet = std::make_unique<CDsPropFtp>(ftp, nullptr, true, nullptr);
        CDsPropPage* main = Show(0);
        Type(main, IDC_SERVER, r.server);
        Type(main, IDC_USER, r.user);
        main->Item<QCheckBox>(IDC_ANONYMOUS)->setChecked(r.anonymous);
        Type(main, IDC_DEF_DIR, r.folder);
        Show(2); // another page is on top: a refusal brings the main page back
        const QStringList texts = PressOk();
        // An empty message means OK must show no box and close the sheet as Accepted.
        if (*r.message == '\0') {
            EXPECT_TRUE(texts.isEmpty()) << texts.join("|").toStdString();
            EXPECT_EQ(sheet->result(), QDialog::Accepted);
        } else {
            EXPECT_EQ(texts, QStringList{r.message});
            EXPECT_TRUE(sheet->isVisible());
            // A refusal brings the main page back to the front even though page 2 was on top.
            EXPECT_EQ(sheet->GetActivePage(), main);
        }
    }
}

TEST_F(Pages, FtpDetailsPartSizeAndSessions)
{
    KV_DsTreeNode* node = AddFtp("Mirror");
    auto* ftp = CloneOf<KV_DsTreeNodeFtp>(node);
    // Partial gets are switched off in the stored options before the sheet is built.
    ftp->params_ftp().opts_ftp().ftp().set_use_rest_get(false);
    sheet = std::make_unique<CDsPropFtp>(ftp, nullptr, true, nullptr);
    CDsPropPage* det = Show(3);
    // Ticked on the details page but not yet saved to the options.
    det->Item<QCheckBox>(IDC_REST_GET)->setChecked(true); // not saved yet
    CDsPropPage* adv = Show(2);
    // The advanced page greys the part size from the stored options, not from the unsaved box on
    // the details page.
    EXPECT_FALSE(adv->Item(IDC_MIN_PART)->isEnabled()) << "follows the stored options";
    EXPECT_TRUE(adv->Item(IDC_WORKER_COUNT)->isEnabled());
    // Logged-in workers may not exceed the worker count. With 3 workers the range offered is 0 to
    // 3, so 4 is refused.
    Type(adv, IDC_WORKER_COUNT, "3");
    Type(adv, IDC_WORKERS_LOGGED_IN, "4");
    EXPECT_EQ(PressOk(), QStringList{"Please enter an integer between 0 and 3."});
    EXPECT_TRUE(sheet->isVisible());
    Type(adv, IDC_WORKERS_LOGGED_IN, "3");
    // This OK saves every page. The ticked partial-gets box from the details page reaches the
    // options too.
    EXPECT_TRUE(PressOk().isEmpty());
    const KV_FileManFtpOpts& o = ftp->params_ftp().opts_ftp();
    EXPECT_EQ(o.ntavos(), 3u);
    EXPECT_EQ(o.ntavos_conn(), 3u);
    EXPECT_TRUE(o.ftp().use_rest_get());
}

TEST_F(Pages, FtpProtocolRadiosAndUnreliableNote)
{
    KV_DsTreeNode* node = AddFtp("Mirror");
    // Each radio button of the details page, with the connection mode it must save.
    const struct
    {
        int radio_id;
        KV_FTP_CONN_MODE mode;
    } rows[] = {{IDC_CONN_AUTO, KV_FTP_CONN_AUTO},
                {IDC_CONN_PASV, KV_FTP_CONN_PASSIVE},
                {IDC_CONN_PORT, KV_FTP_CONN_ACTIVE}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.radio_id);
        sheet.reset();
        KV_DsTreeNode::destr_clone(clone);
        auto* ftp = CloneOf<KV_DsTreeNodeFtp>(node);
        sheet = std::make_unique<CDsPropFtp>(ftp, nullptr, true, nullptr);
        CDsPropPage* det = Show(3);
        det->Item<QRadioButton>(r.radio_id)->click();
        // Ticking the unreliable-sizes box shows exactly one note. Rejecting the note does not
        // untick the box, as the saved sz_unrel shows.
        int notes = 0;
        {
            kvtest::DialogDriver<CDlgAppInfo> driver([&](CDlgAppInfo& d) {
                ++notes;
                d.reject();
            });
            det->Item<QCheckBox>(IDC_UNRELIABLE_SIZES)->click();
        }
        EXPECT_EQ(notes, 1);
        EXPECT_TRUE(PressOk().isEmpty());
        EXPECT_EQ(ftp->params_ftp().opts_ftp().ftp().conn_mode(), r.mode);
        EXPECT_TRUE(ftp->params_ftp().opts_ftp().ftp().sz_unrel());
    }
}

TEST_F(Pages, HttpAuthorisationFollowsItsMethods)
{
    KV_DsTreeNodeHttp tmpl;
    tmpl.set_name("Dav");
    tmpl.params_http().set_dst_addr("www.example.com");
    // No authorisation methods at the start, so the authorisation box, the method list and the
    // user field begin off.
    tmpl.params_http().ldata().set_auth_cmds(0);
    KV_DsTreeNode* node =
        pool->tree().create(pool->tree().find(KV_DS_NODE_HTTP, true), &tmpl, 0, true);
    ASSERT_NE(node, nullptr);
    auto* http = CloneOf<KV_DsTreeNodeHttp>(node);
    sheet = std::make_unique<CDsPropHttp>(http, nullptr, true, nullptr);
    CDsPropPage* main = Show(0);
    auto* methods = main->Item<CCheckComboBox>(IDC_AUTH_METHODS);
    EXPECT_FALSE(methods->isEnabled());
    EXPECT_FALSE(main->Item(IDC_USER)->isEnabled());
    // Switching authorisation on while no method is checked checks all 8.
    main->Item<QCheckBox>(IDC_AUTH)->click();
    EXPECT_EQ(methods->GetCheckedCount(), 8) << "on with none checked checks all";
    EXPECT_TRUE(main->Item(IDC_USER)->isEnabled());
    // A user is needed now.
    Type(main, IDC_USER, "");
    EXPECT_EQ(PressOk(), QStringList{"Missing login parameter(s)."});
    // Leaves only method 3 checked. The signal is emitted by hand so the page reacts as it would
    // to the user's choice. One method still keeps authorisation on.
    for (int i = 0; i < 8; ++i) {
        methods->SetCheck(i, i == 3);
        emit methods->currentIndexChanged(i);
    }
    EXPECT_TRUE(main->Item<QCheckBox>(IDC_AUTH)->isChecked());
    // Unchecking the last method switches authorisation off and greys the user field.
    methods->SetCheck(3, false);
    emit methods->currentIndexChanged(3);
    EXPECT_FALSE(main->Item<QCheckBox>(IDC_AUTH)->isChecked()) << "the last method unchecked";
    EXPECT_FALSE(main->Item(IDC_USER)->isEnabled());
    // The earlier refused OK left the sheet open; this second OK goes through.
    EXPECT_TRUE(PressOk().isEmpty()) << "no user needed without authorisation";
    EXPECT_FALSE(http->params_http().ldata().auth());

    // Version 1.0 knows no persistent connections.
    sheet = std::make_unique<CDsPropHttp>(http, nullptr, true, nullptr);
    CDsPropPage* adv = Show(3);
    EXPECT_TRUE(adv->Item(IDC_PERSISTENT)->isEnabled());
    // Choosing HTTP 1.0 greys the persistent-connection box, and the saved version is 1.0.
    adv->Item<QRadioButton>(IDC_HTTP_10)->click();
    EXPECT_FALSE(adv->Item(IDC_PERSISTENT)->isEnabled());
    EXPECT_TRUE(PressOk().isEmpty());
    EXPECT_EQ(http->params_http().opts_http().http().version(), KV_HttpVer(1, 0));
}

TEST_F(Pages, HttpDocuments)
{
    KV_DsTreeNodeHttp tmpl;
    tmpl.set_name("Dav");
    tmpl.params_http().set_dst_addr("www.example.com");
    // Documents are stored as one string of CRLF-separated paths, here unsorted.
    tmpl.params_http().set_docs("/b.html\r\n/a/\r\n");
    KV_DsTreeNode* node =
        pool->tree().create(pool->tree().find(KV_DS_NODE_HTTP, true), &tmpl, 0, true);
    ASSERT_NE(node, nullptr);
    auto* http = CloneOf<KV_DsTreeNodeHttp>(node);
    sheet = std::make_unique<CDsPropHttp>(http, nullptr, true, nullptr);
    auto* doc = static_cast<CDsPropHttpDoc*>(Show(1));
    auto* list = doc->Item<QListWidget>(IDC_DOC_LIST);
    auto* add = doc->Item<QPushButton>(IDC_ADD);
    ASSERT_EQ(list->count(), 2);
    // The stored "/b.html" came first, yet the list shows "/a/" first, so the list is sorted.
    EXPECT_EQ(list->item(0)->text(), "/a/") << "the list is sorted";

    QStringList errors;
    // Records each box's text. A box with a Yes button, such as the remove-all question, is
    // answered Yes; any other box is accepted.
    kvtest::DialogDriver<QMessageBox> driver([&](QMessageBox& b) {
        errors << b.text();
        b.button(QMessageBox::Yes) != nullptr ? b.button(QMessageBox::Yes)->click() : b.accept();
    });
    // A path without a leading '/' is refused and nothing is added.
    Type(doc, IDC_DOC_PATH, "docs/a.html");
    doc->OnAdd();
    EXPECT_EQ(errors, QStringList{"Invalid HTTP document/directory specified. ( valid paths begin "
                                  "with a '/' )"});
    EXPECT_EQ(list->count(), 2);
    // Spaces round the path are trimmed before adding. Afterwards the field holds a path already
    // listed, so Add greys.
    Type(doc, IDC_DOC_PATH, " /docs/a.html ");
    EXPECT_TRUE(add->isEnabled());
    doc->OnAdd();
    EXPECT_EQ(list->count(), 3);
    EXPECT_FALSE(add->isEnabled()) << "the same path again";

    // Set with a path already listed keeps the list as it was.
    list->setCurrentRow(0); // "/a/"
    EXPECT_EQ(doc->Item<QLineEdit>(IDC_DOC_PATH)->text(), "/a/");
    // Set with "/b.html", which is already listed, leaves the three entries as they were, not
    // replacing "/a/".
    doc->Item<QLineEdit>(IDC_DOC_PATH)->setText("/b.html");
    doc->OnSet();
    QStringList items;
    for (int i = 0; i < list->count(); ++i) {
        items << list->item(i)->text();
    }
    EXPECT_EQ(items, (QStringList{"/a/", "/b.html", "/docs/a.html"}));
    list->setCurrentRow(0);
    // Set with a new path replaces the selected row: "/a/" becomes "/c/".
    doc->Item<QLineEdit>(IDC_DOC_PATH)->setText("/c/");
    doc->OnSet();
    EXPECT_EQ(list->findItems("/c/", Qt::MatchExactly).size(), 1);
    EXPECT_TRUE(list->findItems("/a/", Qt::MatchExactly).isEmpty());

    EXPECT_TRUE(PressOk().isEmpty());
    // Saved sorted and joined by CRLF, with no CRLF after the last path, unlike the stored string
    // that came in.
    EXPECT_EQ(http->params_http().docs(), KV_String("/b.html\r\n/c/\r\n/docs/a.html"));

    errors.clear();
    // Remove all asks first. The driver answers Yes, so the list empties and the button greys.
    // SaveData alone then stores an empty string.
    doc->OnRemoveAll();
    EXPECT_EQ(errors, QStringList{"Are you sure you want to remove all registered paths?"});
    EXPECT_EQ(list->count(), 0);
    EXPECT_FALSE(doc->Item(IDC_REMOVE_ALL)->isEnabled());
    doc->SaveData();
    EXPECT_EQ(http->params_http().docs(), KV_String(""));
}

TEST_F(Pages, SftpCiphersAndUser)
{
    // The test needs at least two known ciphers, as it reads the second one's name.
    ASSERT_GE(KV_SshCipherDef::nciphers(), 2u);
    const QString second = KV_SshCipherDef::cipher(1)->name();
    KV_DsTreeNodeSftp tmpl;
    tmpl.set_name("Box");
    tmpl.params_sftp().set_dst_addr("ssh.example.com");
    tmpl.params_sftp().ldata().set_user("joe");
    // The stored cipher list names one cipher the program does not know, followed by a known one.
    tmpl.params_sftp().opts_sftp().sftp().set_ciphers(ToKv("unknown-cipher," + second));
    KV_DsTreeNode* node =
        pool->tree().create(pool->tree().find(KV_DS_NODE_SFTP, true), &tmpl, 0, true);
    ASSERT_NE(node, nullptr);
    auto* sftp = CloneOf<KV_DsTreeNodeSftp>(node);
    sheet = std::make_unique<CDsPropSftp>(sftp, nullptr, true, nullptr);
    CDsPropPage* main = Show(0);
    CDsPropPage* adv = Show(2);
    auto* box = adv->Item<CCheckComboBox>(IDC_CIPHERS);
    ASSERT_EQ(box->count(), static_cast<int>(KV_SshCipherDef::nciphers()));
    // The unknown name gets no entry in the box, which lists exactly the known ciphers.
    EXPECT_EQ(box->findText("unknown-cipher"), -1);
    EXPECT_TRUE(box->GetCheck(0));
    EXPECT_FALSE(box->GetCheck(1));

    // With no cipher checked, OK is refused and the advanced page, which holds the box, comes to
    // the front.
    box->SetCheckAll(false);
    EXPECT_EQ(PressOk(), QStringList{"No ciphers selected."});
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->GetActivePage(), adv);
    box->SetCheckAll(true);
    box->SetCheck(1, false);
    // A password with a user of only spaces is still refused.
    Type(main, IDC_PASS, "secret");
    Type(main, IDC_USER, "   ");
    EXPECT_EQ(PressOk(), QStringList{"Missing login parameter(s)."}) << "a password is no user";
    Type(main, IDC_USER, "ann");
    EXPECT_TRUE(PressOk().isEmpty());
    EXPECT_EQ(ToQ(sftp->params_sftp().opts_sftp().sftp().ciphers()), second)
        << "the unknown name is dropped";
    EXPECT_EQ(sftp->params_sftp().ldata().user(), KV_String("ann"));
}

TEST_F(Pages, LayoutWordAndSecondDataSource)
{
    // A second node, Other, so the layout page has a data source it can name as the second side.
    KV_DsTreeNode* other = AddFtp("Other");
    KV_DsTreeNode* node = AddFtp("Mirror");
    // Each row writes a display value and an open_with into the clone's options. It then checks
    // the combo's text, whether the second side's boxes are enabled, and what OK saves.
    struct Row
    {
        uint16_t stored;
        bool open_other;   // open_with names "Other"
        bool open_deleted; // open_with names a data source no longer there
        uint16_t saved;
        const char* selected;
        bool second_side_enabled;
    } rows[] = {
        {0x0000, false, false, 0x0101, "<disabled>", false},
        {0x0602, true, false, 0x0602, "Other", true},
        // "<disabled>": the second side keeps its values, greyed.
        {0x0403, false, false, 0x0403, "<disabled>", false},
        {0x0101, false, true, 0x0101, "", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.stored);
        sheet.reset();
        KV_DsTreeNode::destr_clone(clone);
        auto* ftp = CloneOf<KV_DsTreeNodeFtp>(node);
        KV_FileManOpts& o = ftp->params_ftp().opts();
        o.set_disp_info(r.stored);
        // A KV_DsId naming a data source that is not in the tree. The combo then shows no text,
        // and OK saves open_with as invalid.
        o.set_open_with(r.open_other     ? KV_DsId(other->id())
                        : r.open_deleted ? KV_DsId(KV_DS_NODE_FTP, "GONE", "X", "")
                                         : KV_DsId());
        sheet = std::make_unique<CDsPropFtp>(ftp, nullptr, true, nullptr);
        CDsPropPage* layout = Show(1);
        EXPECT_EQ(layout->Item<QComboBox>(IDC_OTHER_DS)->currentText(), r.selected);
        EXPECT_EQ(layout->Item(IDC_SECOND_TREE)->isEnabled() ||
                      layout->Item(IDC_SECOND_LIST)->isEnabled() ||
                      layout->Item(IDC_SECOND_DETAILS)->isEnabled(),
                  r.second_side_enabled);
        EXPECT_TRUE(PressOk().isEmpty());
        EXPECT_EQ(o.disp_info(), r.saved);
        // open_with stays valid only in the row that names Other; a missing data source is dropped
        // on save.
        EXPECT_EQ(o.open_with().valid(), r.open_other);
        if (r.open_other) {
            EXPECT_TRUE(o.open_with() == KV_DsId(other->id()));
        }
    }
    // The last checked pane of a side cannot be unchecked.
    sheet.reset();
    KV_DsTreeNode::destr_clone(clone);
    auto* ftp = CloneOf<KV_DsTreeNodeFtp>(node);
    // With this stored value the test expects the first side's list box greyed, as the last
    // checked pane of that side. Checking the tree box enables it again.
    ftp->params_ftp().opts().set_disp_info(0x0002);
    sheet = std::make_unique<CDsPropFtp>(ftp, nullptr, true, nullptr);
    CDsPropPage* layout = Show(1);
    EXPECT_FALSE(layout->Item(IDC_FIRST_LIST)->isEnabled());
    EXPECT_TRUE(layout->Item(IDC_FIRST_TREE)->isEnabled());
    layout->Item<QCheckBox>(IDC_FIRST_TREE)->click();
    EXPECT_TRUE(layout->Item(IDC_FIRST_LIST)->isEnabled());
}

} // namespace
