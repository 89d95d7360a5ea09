// The file properties dialogs: rights shown from the entry, the octal text
// and the boxes following each other, and what OK hands back.
#include "dialogs/dlgfileprop.h"
#include "res/ids.h"

#include "foundation/kv_time.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Unix = CDlgFilePropUnix;

const int kNineBoxes[] = {IDC_OWNER_R, IDC_OWNER_W, IDC_OWNER_X, IDC_GROUP_R, IDC_GROUP_W,
                          IDC_GROUP_X, IDC_OTHER_R, IDC_OTHER_W, IDC_OTHER_X};
const int kSpecialBoxes[] = {IDC_SETUID, IDC_SETGID, IDC_STICKY};

KV_FileDataExt Entry(const char* accf)
{
    return KV_FileDataExt(KV_String("f"), KV_String(), 0, KV_String(accf), KV_String("ann"),
                          KV_String("staff"), KV_Time());
}

// The checked boxes as "1"/"0", nine, then the three special ones when the
// dialog has them.
std::string Boxes(const CDlgFileProp& dlg)
{
    std::string out;
    for (int id : kNineBoxes) {
        out += dlg.Item<QCheckBox>(id)->isChecked() ? '1' : '0';
    }
    if (dlg.Item<QCheckBox>(IDC_SETUID) != nullptr) {
        out += ' ';
        for (int id : kSpecialBoxes) {
            out += dlg.Item<QCheckBox>(id)->isChecked() ? '1' : '0';
        }
    }
    return out;
}

std::string Str(const KV_String& s)
{
    return std::string(s.data(), s.length());
}

QString Octal(const CDlgFileProp& dlg)
{
    return dlg.Item<QLineEdit>(IDC_OCTAL)->text();
}

TEST(CDlgFileProp, RightsOpenFromTheAccessString)
{
    struct Case
    {
        const char* accf;
        bool ftp;
        const char* boxes;
        const char* octal;
    };
    const Case cases[] = {
        {"-rwsr-x--T", true, "111101000 101", "5750"},
        // The SFTP dialog has no special boxes, but "s" is still execute.
        {"-rwsr-x--T", false, "111101000", "750"},
        {"drwxr-x--t", true, "111101001 001", "1751"},
        // Not ten characters: no right is shown.
        {"rwxrwxrwx", true, "000000000 000", "0"},
        {"", false, "000000000", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.accf) + (c.ftp ? " ftp" : " sftp"));
        const KV_FileDataExt e = Entry(c.accf);
        std::unique_ptr<Unix> dlg;
        if (c.ftp) {
            dlg = std::make_unique<CDlgFilePropFtp>(e, "srv", "f", nullptr);
        } else {
            dlg = std::make_unique<CDlgFilePropSftp>(e, "srv", "f", nullptr);
        }
        dlg->show();
        EXPECT_EQ(Boxes(*dlg), c.boxes);
        EXPECT_EQ(Octal(*dlg), QString::fromLatin1(c.octal));
        EXPECT_EQ(dlg->Item<QLabel>(IDC_USER)->text(), "ann");
        EXPECT_EQ(dlg->Item<QLabel>(IDC_GROUP)->text(), "staff");
        EXPECT_EQ(dlg->windowTitle(), "File properties");
        dlg->reject();
    }
}

// What the listing gave is anyone's: the owners and a time the server
// wrote as text are shown with their controls escaped.
TEST(CDlgFileProp, TheListingsTextsAreShownEscaped)
{
    KV_FileDataExt e(KV_String("f"), KV_String("Jan\x1B[2J 1"), 0, KV_String("-rw-r--r--"),
                     KV_String("ann\xE2\x80\xAE"), KV_String("staff\x07\xC2\x9B"), KV_Time());
    e.set_fd_flags(KV_FD_TIME, 0);
    CDlgFilePropFtp dlg(e, "srv", "f", nullptr);
    dlg.show();
    EXPECT_EQ(dlg.Item<QLabel>(IDC_USER)->text(), "ann\\u202E");
    EXPECT_EQ(dlg.Item<QLabel>(IDC_GROUP)->text(), "staff\\x07\\u009B");
    EXPECT_EQ(dlg.Item<QLabel>(IDC_FILE_TIME)->text(), "Jan\\x1B[2J 1");
    dlg.reject();
}

TEST(CDlgFileProp, OctalAndBoxesFollowEachOther)
{
    const KV_FileDataExt e = Entry("-rwsr-x--T");
    CDlgFilePropFtp dlg(e, "srv", "f", nullptr);
    dlg.show();
    auto* octal = dlg.Item<QLineEdit>(IDC_OCTAL);
    octal->selectAll();
    QTest::keyClicks(octal, "644");
    EXPECT_EQ(Boxes(dlg), "110100100 000");
    // A click rewrites the text from the boxes.
    dlg.Item<QCheckBox>(IDC_OTHER_X)->click();
    EXPECT_EQ(octal->text(), "645");
    dlg.Item<QCheckBox>(IDC_SETGID)->click();
    EXPECT_EQ(octal->text(), "2645");
    dlg.accept();
    QString text;
    KV_String accf;
    EXPECT_TRUE(dlg.GetPermissions(text, accf));
    EXPECT_EQ(text, "2645");
    EXPECT_EQ(Str(accf), "-rw-r-Sr-x");
}

TEST(CDlgFileProp, WhatOkHandsBack)
{
    struct Case
    {
        const char* accf;
        const char* typed; // null: nothing typed
        bool changed;
        const char* octal;
        const char* result;
    };
    const Case cases[] = {
        // Untouched boxes are no change.
        {"-rwsr-x--T", nullptr, false, "5750", "-rwsr-x--T"},
        {"-rw-r--r--", "600", true, "600", "-rw-------"},
        // Rights that could not be read are never sent, whatever was typed:
        // the boxes never showed them.
        {"rwxr-xr-x", "755", false, "755", ""},
        {"", nullptr, false, "0", ""},
        // The text goes back as the boxes read it, never as typed.
        {"-rw-r--r--", "7z9", true, "7", "-------rwx"},
        {"-rw-r--r--", "zz", true, "0", "----------"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.accf) + " " + (c.typed ? c.typed : "-"));
        const KV_FileDataExt e = Entry(c.accf);
        CDlgFilePropFtp dlg(e, "srv", "f", nullptr);
        dlg.show();
        if (c.typed != nullptr) {
            auto* octal = dlg.Item<QLineEdit>(IDC_OCTAL);
            octal->selectAll();
            QTest::keyClicks(octal, c.typed);
        }
        dlg.accept();
        QString text;
        KV_String accf;
        EXPECT_EQ(dlg.GetPermissions(text, accf), c.changed);
        EXPECT_EQ(text, QString::fromLatin1(c.octal));
        EXPECT_EQ(Str(accf), c.result);
    }
}

TEST(CDlgFileProp, SftpKeepsSpecialBitsItHasNoBoxesFor)
{
    struct Case
    {
        const char* accf;
        int click; // a box to click, 0 for none
        bool changed;
        const char* octal;
        const char* result;
    };
    const Case cases[] = {
        // A plain OK on a setuid program changes nothing.
        {"-rwsr-xr-x", 0, false, "4755", "-rwsr-xr-x"},
        {"-rwSr--r--", 0, false, "4644", "-rwSr--r--"},
        {"drwxrwxrwt", 0, false, "1777", "drwxrwxrwt"},
        {"-rwxr-sr-x", 0, false, "2755", "-rwxr-sr-x"},
        // A change elsewhere keeps the special bits with it.
        {"-rwsr-xr-x", IDC_OTHER_R, true, "4751", "-rwsr-x--x"},
        // Owner execute off: Set UID stays, now without execute.
        {"-rwsr-xr-x", IDC_OWNER_X, true, "4655", "-rwSr-xr-x"},
        {"drwxrwxrwt", IDC_OTHER_X, true, "1776", "drwxrwxrwT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.accf) + " click " + std::to_string(c.click));
        const KV_FileDataExt e = Entry(c.accf);
        CDlgFilePropSftp dlg(e, "srv", "f", nullptr);
        dlg.show();
        EXPECT_EQ(dlg.Item<QCheckBox>(IDC_SETUID), nullptr);
        if (c.click != 0) {
            dlg.Item<QCheckBox>(c.click)->click();
        }
        dlg.accept();
        QString text;
        KV_String accf;
        EXPECT_EQ(dlg.GetPermissions(text, accf), c.changed);
        EXPECT_EQ(text, QString::fromLatin1(c.octal));
        EXPECT_EQ(Str(accf), c.result);
    }
}

TEST(CDlgFileProp, LocalAttributes)
{
    // A read-only dot file as the local listing gives it: only read-only
    // (the owner's write permission) can be changed, and only its box is
    // offered; what the file system cannot hold is not a box that does
    // nothing.
    const KV_FileDataExt e = Entry("RH");
    CDlgFilePropStd dlg(e, ".a.txt", nullptr);
    dlg.show();
    ASSERT_NE(dlg.Item<QCheckBox>(IDC_READONLY), nullptr);
    EXPECT_TRUE(dlg.Item<QCheckBox>(IDC_READONLY)->isChecked());
    for (int id : {IDC_HIDDEN, IDC_SYSTEM, IDC_ARCHIVE}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(dlg.Item<QCheckBox>(id), nullptr);
    }
    EXPECT_EQ(dlg.findChildren<QCheckBox*>().size(), 1);
    EXPECT_EQ(dlg.Item<QLineEdit>(IDC_FILE_NAME)->text(), ".a.txt");
    EXPECT_TRUE(dlg.Item<QLineEdit>(IDC_FILE_NAME)->isReadOnly());
    dlg.Item<QCheckBox>(IDC_READONLY)->click();
    dlg.accept();
    KV_String letters;
    KV_String copy;
    EXPECT_TRUE(dlg.GetAttributes(letters, copy));
    EXPECT_EQ(Str(letters), "H");
    EXPECT_EQ(Str(copy), "H");

    CDlgFilePropStd same(e, ".a.txt", nullptr);
    same.show();
    same.accept();
    EXPECT_FALSE(same.GetAttributes(letters, copy));
    EXPECT_EQ(Str(letters), "RH");
}

TEST(CDlgFileProp, NameServerTimeAndSize)
{
    KV_FileDataExt e = Entry("----------");
    e.set_size(1234);
    e.set_fd_flags(KV_FD_SIZE, 0);
    CDlgFileProp with_server(e, "ftp.example.com", "f", nullptr);
    with_server.show();
    EXPECT_EQ(with_server.Item<QLabel>(IDC_SIZE)->text(), "1234 byte(s)");
    EXPECT_EQ(with_server.Item<QLabel>(IDC_FILE_TIME)->text(), "");
    EXPECT_TRUE(with_server.Item<QLabel>(IDC_SERVER_LABEL)->isVisible());
    // A server's text is never markup.
    CDlgFileProp markup(e, "<b>x</b>", "f", nullptr);
    EXPECT_EQ(markup.Item<QLabel>(IDC_SERVER)->textFormat(), Qt::PlainText);
    CDlgFileProp no_server(Entry(""), "", "f", nullptr);
    no_server.show();
    EXPECT_FALSE(no_server.Item<QLabel>(IDC_SERVER_LABEL)->isVisible());
    EXPECT_EQ(no_server.Item<QLabel>(IDC_SIZE)->text(), "");
}

} // namespace
