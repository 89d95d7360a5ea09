// The trusted certificates and keys: what the list shows, and that removals
// reach the store only with OK.
#include "res/ids.h"
#include "setup/dlgtrust.h"

#include "foundation/kv_file.h"
#include "net/kv_ckman.h"
#include "support/kv_dlgdriver.h"
#include "support/kv_scale.h"
#include "support/kv_testdir.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QTest>
#include <QTextLayout>
#include <gtest/gtest.h>
#include <vector>

namespace {

// A store of plain entries in the file of trusted server certificates.
class TestStore : public KV_CKList<KV_CKEntry, KV_PATH_SRV_CERTS>
{
public:
    // Serialises the entry into a stream, then adds it while holding the store's lock; either step
    // failing fails the test.
    void Put(uint32_t id, const char* name, const char* d1, const char* d2)
    {
        KV_Stream st;
        ASSERT_TRUE(KV_CKEntry(id, name, d1, d2).write(st));
        std::lock_guard<KV_CKMan> guard(*this);
        ASSERT_TRUE(add(st));
    }
    // Ids in the store's own order, read under the same lock.
    std::vector<uint32_t> Ids()
    {
        std::vector<uint32_t> ids;
        std::lock_guard<KV_CKMan> guard(*this);
        for (uint32_t i = 0; i < entries(); ++i) {
            ids.push_back(at(i).id());
        }
        return ids;
    }
};

class DlgTrustTest : public kvtest::TempDirTest
{
protected:
    // Points the certificate file into the temporary directory before adding, so entries 3, 5 and
    // 9 land in a fresh file.
    void SetUp() override
    {
        kvtest::TempDirTest::SetUp();
        ASSERT_TRUE(KV_File::set_path(KV_PATH_SRV_CERTS, (dir / "trusted-certs.bin").c_str()));
        store.Put(3, "ftp.example.com", "CN=ftp.example.com", "CN=Example CA");
        store.Put(5, "web.example.com:8443", "CN=web", "CN=Other CA");
        store.Put(9, "dav.example.com", "CN=dav", "CN=Example CA");
    }

    static QTableWidget* List(CDlgTrust& dlg) { return dlg.Item<QTableWidget>(IDC_LIST); }
    static bool Enabled(CDlgTrust& dlg, int id) { return dlg.Item(id)->isEnabled(); }
    // Clears the selection, then selects each given row whole through the selection model, so
    // several rows can be selected without clicks.
    static void Select(CDlgTrust& dlg, std::initializer_list<int> rows)
    {
        List(dlg)->clearSelection();
        for (int row : rows) {
            List(dlg)->selectionModel()->select(List(dlg)->model()->index(row, 0),
                                                QItemSelectionModel::Select |
                                                    QItemSelectionModel::Rows);
        }
    }

    // Shared by the dialogs of each test.
    TestStore store;
};

// The third and fourth constructor arguments are the headers of columns two and three; an empty
// third header leaves two columns, as the IDD_KEYS row shows.
TEST_F(DlgTrustTest, ColumnsAndRows)
{
    struct Row
    {
        int template_id;
        const char* col3;
        const char* title;
        QStringList headers;
    } rows[] = {
        {IDD_CERTS, "Issuer", "Trusted certificates", {"Server", "Common name", "Issuer"}},
        {IDD_KEYS, "", "Trusted public keys", {"Server", "Fingerprint"}},
        // The known host keys as the data-source security page shows them.
        {IDD_KEYS,
         "Fingerprint (SHA-256)",
         "Trusted public keys",
         {"Server", "Fingerprint (MD5)", "Fingerprint (SHA-256)"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.title);
        CDlgTrust dlg(r.template_id, store, r.headers[1], r.col3, nullptr);
        dlg.show();
        EXPECT_EQ(dlg.windowTitle(), r.title);
        QTableWidget* list = List(dlg);
        ASSERT_EQ(list->columnCount(), r.headers.size());
        for (int c = 0; c < list->columnCount(); ++c) {
            EXPECT_EQ(list->horizontalHeaderItem(c)->text(), r.headers[c]);
        }
        ASSERT_EQ(list->rowCount(), 3);
        // Rows follow the store's order, so row 1 is entry 5.
        EXPECT_EQ(list->item(1, 0)->text(), "web.example.com:8443");
        EXPECT_EQ(list->item(1, 1)->text(), "CN=web");
        if (list->columnCount() == 3) {
            EXPECT_EQ(list->item(1, 2)->text(), "CN=Other CA");
        }
        // Remove needs a selection, while Remove all needs only a non-empty list.
        EXPECT_FALSE(Enabled(dlg, IDC_REMOVE)) << "nothing selected";
        EXPECT_TRUE(Enabled(dlg, IDC_REMOVE_ALL));
        Select(dlg, {2});
        EXPECT_TRUE(Enabled(dlg, IDC_REMOVE));
        dlg.reject();
    }

    // An empty store disables both buttons.
    TestStore empty;
    CDlgTrust dlg(IDD_CERTS, empty, "Common name", "Issuer", nullptr);
    dlg.show();
    EXPECT_FALSE(Enabled(dlg, IDC_REMOVE));
    EXPECT_FALSE(Enabled(dlg, IDC_REMOVE_ALL));
}

// Whoever made a certificate chose its names: a control or a right-to-left
// override in them is shown escaped.
TEST_F(DlgTrustTest, ACertificatesNamesAreShownEscaped)
{
    // Entry 11 comes after 3, 5 and 9, so it is row 3.
    store.Put(11, "odd.example.com", "CN=good\xC2\x9B\xE2\x80\xAEtset.exe", "CN=CA\x1B[2J");
    CDlgTrust dlg(IDD_CERTS, store, "Common name", "Issuer", nullptr);
    dlg.show();
    QTableWidget* list = List(dlg);
    ASSERT_EQ(list->rowCount(), 4);
    // Only the offending characters turn into escapes; the printable text around them stays as
    // stored.
    EXPECT_EQ(list->item(3, 1)->text(), "CN=good\\u009B\\u202Etset.exe");
    EXPECT_EQ(list->item(3, 2)->text(), "CN=CA\\x1B[2J");
    dlg.reject();
}

// Remove drops the rows from the list at once, but the store changes only when the dialog is
// accepted.
TEST_F(DlgTrustTest, RemovalsOnlyWithOk)
{
    {
        CDlgTrust dlg(IDD_CERTS, store, "Common name", "Issuer", nullptr);
        dlg.show();
        Select(dlg, {0, 2});
        dlg.Item<QPushButton>(IDC_REMOVE)->click();
        EXPECT_EQ(List(dlg)->rowCount(), 1);
        // Rows 0 and 2 hold ids 3 and 9; the ids come back from the lower row upwards.
        EXPECT_EQ(dlg.RemovedIds(), (QList<uint32_t>{9, 3}));
        dlg.reject();
    }
    // Rejecting left the store as it was.
    EXPECT_EQ(store.Ids(), (std::vector<uint32_t>{3, 5, 9})) << "Cancel keeps every entry";

    {
        CDlgTrust dlg(IDD_CERTS, store, "Common name", "Issuer", nullptr);
        dlg.show();
        Select(dlg, {1});
        dlg.Item<QPushButton>(IDC_REMOVE)->click();
        // Accepting applies the removal of entry 5.
        dlg.accept();
    }
    EXPECT_EQ(store.Ids(), (std::vector<uint32_t>{3, 9}));
    // The store saved its file.
    TestStore reread;
    // A fresh store loading the same file sees the removal, so accepting also saved the file.
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(reread.Ids(), (std::vector<uint32_t>{3, 9}));
}

TEST_F(DlgTrustTest, RemoveAllAsksFirst)
{
    CDlgTrust dlg(IDD_KEYS, store, "Fingerprint", "", nullptr);
    dlg.show();
    QString asked;
    // Captured by reference, so the one driver answers No first and Yes on the second click.
    QMessageBox::StandardButton answer = QMessageBox::No;
    kvtest::DialogDriver<QMessageBox> driver([&](QMessageBox& box) {
        asked = box.windowTitle() + "|" + box.text();
        box.button(answer)->click();
    });
    dlg.Item<QPushButton>(IDC_REMOVE_ALL)->click();
    EXPECT_EQ(asked, "Question|Are you sure you want to remove all items from the list?");
    EXPECT_EQ(List(dlg)->rowCount(), 3) << "No keeps every row";
    EXPECT_TRUE(dlg.RemovedIds().isEmpty());

    answer = QMessageBox::Yes;
    dlg.Item<QPushButton>(IDC_REMOVE_ALL)->click();
    // Both clicks raised the question.
    EXPECT_EQ(driver.handled, 2);
    EXPECT_EQ(List(dlg)->rowCount(), 0);
    // With the list empty, Remove all is disabled.
    EXPECT_FALSE(dlg.Item(IDC_REMOVE_ALL)->isEnabled());
    dlg.accept();
    // Accepting after Remove all empties the store.
    EXPECT_TRUE(store.Ids().empty());
}

// The known host keys and trusted certificates as the security page opens
// them, with fingerprints as OpenSSH prints them and a long issuer: every
// text shows whole at the dialog's first size, each column as wide as its
// texts or, where the screen is too narrow for that, its texts wrapped in
// rows tall enough and drawn there whole; never a horizontal scroll bar.
class DlgTrust_Scale : public DlgTrustTest
{
protected:
    // The height of `text` wrapped anywhere into `width` pixels.
    static int Wrapped(const QString& text, const QFont& font, int width)
    {
        // Lays the text out line by line at the given width and sums the line heights, rounding
        // up: two lines of 14.4 give 29.
        QTextLayout layout(text, font);
        QTextOption option;
        // Lets an unbroken fingerprint break mid-word, as the table's wrapping does.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal height = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            height += line.height();
        }
        layout.endLayout();
        // ceil so a partly used pixel row still counts toward the height.
        return static_cast<int>(std::ceil(height));
    }

    // The dark pixels of `image` within `rect`.
    static int Ink(const QImage& image, const QRect& rect)
    {
        // Counts pixels darker than mid-grey; the rectangle is clipped to the image first, so a
        // rect reaching past it reads no pixel outside.
        int ink = 0;
        const QRect r = rect.intersected(image.rect());
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                ink += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
            }
        }
        return ink;
    }

    // Cell (r, c) of `list` as its delegate draws it, on a white picture
    // larger than the cell.
    static QImage DrawCell(QTableWidget* list, int r, int c)
    {
        const QSize cell(list->columnWidth(c), list->rowHeight(r));
        // 600 by 100 extra pixels catch any text drawn past the cell, so it can be counted.
        QImage drawn(cell + QSize(600, 100), QImage::Format_RGB32);
        drawn.fill(Qt::white);
        QStyleOptionViewItem option;
        option.initFrom(list);
        // No focus frame, so only the text adds dark pixels.
        option.state &= ~QStyle::State_HasFocus;
        option.rect = QRect(QPoint(0, 0), cell);
        option.font = list->font();
        // Wrapping on, as in the table, so long texts break inside the cell.
        option.features |= QStyleOptionViewItem::WrapText;
        option.textElideMode = list->textElideMode();
        option.widget = list;
        // Black text on white keeps the ink count to the text alone.
        option.palette.setColor(QPalette::Text, Qt::black);
        QPainter painter(&drawn);
        list->itemDelegate()->paint(&painter, option, list->model()->index(r, c));
        return drawn;
    }

    static void CheckWhole(CDlgTrust& dlg)
    {
        // The dialog must fit the screen's available width and show no horizontal scroll bar.
        const QRect screen = dlg.screen()->availableGeometry();
        EXPECT_LE(dlg.frameGeometry().width(), screen.width());
        QTableWidget* list = List(dlg);
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible())
            << list->horizontalScrollBar()->maximum();
        const QFontMetrics fm(list->font());
        const int margin = CDlgTrust::CellTextMargin(list);
        int total = 0;
        for (int c = 0; c < list->columnCount(); ++c) {
            total += list->columnWidth(c);
            const QString title = list->horizontalHeaderItem(c)->text();
            // Every header title fits its column.
            EXPECT_GE(list->columnWidth(c), fm.horizontalAdvance(title)) << title.toStdString();
            for (int r = 0; r < list->rowCount(); ++r) {
                const QString text = list->item(r, c)->text();
                // Text that fits on one line with the margin on both sides is skipped: with margin
                // 4, a 190-pixel text fits a 200-pixel column.
                if (fm.horizontalAdvance(text) + 2 * margin <= list->columnWidth(c)) {
                    continue;
                }
                // Not on one line: wrapped whole into the row, all of it
                // drawn within the cell.
                EXPECT_LE(Wrapped(text, list->font(), list->columnWidth(c) - 2 * margin),
                          list->rowHeight(r) - 2 * margin)
                    << text.toStdString() << " in " << list->columnWidth(c);
                // The cell drawn on its own, beside a reference line of the same text unwrapped
                // with 10 pixels of padding.
                const QImage drawn = DrawCell(list, r, c);
                const QRect cell(0, 0, list->columnWidth(c), list->rowHeight(r));
                QImage line(QSize(fm.horizontalAdvance(text) + 40, fm.height() + 20),
                            QImage::Format_RGB32);
                line.fill(Qt::white);
                {
                    QPainter painter(&line);
                    painter.setFont(list->font());
                    painter.setPen(Qt::black);
                    painter.drawText(QPoint(10, 10 + fm.ascent()), text);
                }
                // No ink may fall outside the cell.
                EXPECT_EQ(Ink(drawn, drawn.rect()) - Ink(drawn, cell), 0)
                    << text.toStdString() << " runs out of its cell";
                // The cell must hold at least nine tenths of the reference line's ink; a reference
                // of 1000 dark pixels needs 900, leaving room for wrapping and antialiasing to
                // shift pixels.
                EXPECT_GE(Ink(drawn, cell) * 10, Ink(line, line.rect()) * 9)
                    << text.toStdString() << " is not drawn whole";
            }
        }
        // The columns together fit the viewport.
        EXPECT_LE(total, list->viewport()->width());
    }
};

TEST_F(DlgTrust_Scale, FingerprintsShowWhole)
{
    // Outside a scale run, the test runs itself once per entry of kScales through RunAtScale and
    // returns; the checks below happen in those runs.
    if (!kvtest::InScaleChild()) {
        for (const char* scale : kvtest::kScales) {
            SCOPED_TRACE(scale);
            kvtest::RunAtScale(scale, "DlgTrust_Scale.FingerprintsShowWhole");
        }
        return;
    }
    TestStore keys;
    keys.Put(11, "sftp.example.com:22", "3b:9f:0c:41:d2:77:e8:5a:16:c4:9b:20:fe:63:a1:0d",
             "SHA256:M0fgx+Qk7d2pWb9LrV3nYhA8sZcE1uJfToXTJBiyFzs");
    keys.Put(12, "backup.intranet.example.org:2222",
             "a0:11:5c:e2:93:4b:7f:08:c6:de:21:39:8a:f4:55:b7",
             "SHA256:q8Zr3Lm0TnVb4Wc5Xd6Ye7Zf8Ag9Bh0Ci1Dj2Ek3Fl");
    {
        CDlgTrust dlg(IDD_KEYS, keys, "Fingerprint (MD5)", "Fingerprint (SHA-256)", nullptr);
        // Adds a "Type" column whose text comes from each entry's id.
        dlg.SetKindColumn("Type", [](uint32_t id) {
            return id == 11 ? QStringLiteral("ED25519") : QStringLiteral("RSA");
        });
        dlg.show();
        // Waits until the window is exposed, so sizes and layout are final before measuring.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        CheckWhole(dlg);
        EXPECT_TRUE(kvtest::SaveShot(dlg, QStringLiteral("trust"), QStringLiteral("trusted-keys")));
        dlg.reject();
    }
    // A long issuer is added to the fixture store, so the certificate dialog has a text that may
    // need wrapping.
    store.Put(13, "files.intranet.example.org:990", "files.intranet.example.org",
              "CN=Example Intranet Issuing CA 2,OU=Information Technology,O=Example Corp,C=DE");
    CDlgTrust dlg(IDD_CERTS, store, "Common name", "Issuer", nullptr);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    CheckWhole(dlg);
    EXPECT_TRUE(kvtest::SaveShot(dlg, QStringLiteral("trust"), QStringLiteral("trusted-certs")));
    dlg.reject();
}

} // namespace
