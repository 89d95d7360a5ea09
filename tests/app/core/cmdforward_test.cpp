#include "core/cmdforward.h"
#include "core/startrules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string S(const KV_String& s)
{
    return std::string(s.data(), s.length());
}

QList<QByteArray> Argv(std::initializer_list<const char*> list)
{
    QList<QByteArray> out;
    for (const char* s : list) {
        out.append(QByteArray(s));
    }
    return out;
}

std::vector<KV_String> Args(std::initializer_list<const char*> list)
{
    std::vector<KV_String> out;
    for (const char* s : list) {
        out.emplace_back(s);
    }
    return out;
}

} // namespace

TEST(CmdForward, PayloadBytesAreExact)
{
    // u32 count, then each string as a u32 length and 16-bit units, the
    // bytes of 0x80 and above sign-extended.
    const QByteArray bytes = PackCommandLine(Argv({"k", "CP", "\xE9"}));
    const QByteArray expected = QByteArray::fromHex("03000000"
                                                    "01000000"
                                                    "6b00"
                                                    "02000000"
                                                    "43005000"
                                                    "01000000"
                                                    "e9ff");
    EXPECT_EQ(bytes.toHex(), expected.toHex());

    std::vector<KV_String> args;
    ASSERT_TRUE(UnpackCommandLine(bytes, args));
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(S(args[0]), "CP");
    EXPECT_EQ(S(args[1]), "\xE9");
}

TEST(CmdForward, DamagedPayloadsAreRefused)
{
    const QByteArray good = PackCommandLine(Argv({"k", "REG", "ftp://h/f"}));
    struct Case
    {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"count cut short", QByteArray::fromHex("0200")},
        {"truncated", good.left(good.size() - 1)},
        {"bytes left over", good + QByteArray(1, '\0')},
        // A count no payload of this size can hold.
        {"huge count", QByteArray::fromHex("ffffffff01000000"
                                           "6b00")},
        // One string whose length runs past the end.
        {"length past the end", QByteArray::fromHex("01000000"
                                                    "ffffff7f"
                                                    "6b00")},
        {"length one too long", QByteArray::fromHex("01000000"
                                                    "02000000"
                                                    "6b00")},
    };
    for (const Case& c : cases) {
        std::vector<KV_String> args = Args({"stale"});
        EXPECT_FALSE(UnpackCommandLine(c.bytes, args)) << c.what;
        EXPECT_TRUE(args.empty()) << c.what;
    }
    std::vector<KV_String> args;
    EXPECT_TRUE(UnpackCommandLine(PackCommandLine(Argv({"k"})), args));
    EXPECT_TRUE(args.empty());
}

TEST(CmdForward, CommandsAndTheirParameters)
{
    std::vector<KV_String> args;
    // Lower-case command with blanks around it; the parameter keeps its case.
    ASSERT_TRUE(
        UnpackCommandLine(PackCommandLine(Argv({"k", " reg\r\n", "ftp://Host/Doc.TXT"})), args));
    CCmdLineAction a = ParseCommandLine(args);
    EXPECT_EQ(a.kind, CCmdLineAction::kRegister);
    EXPECT_EQ(S(a.first), "ftp://Host/Doc.TXT");

    struct Case
    {
        std::vector<KV_String> args;
        CCmdLineAction::Kind kind;
        const char* first;
        const char* second;
        bool drag;
        bool move;
        const char* error;
    } cases[] = {
        {Args({"CP", "ftp://h/f.bin"}), CCmdLineAction::kCopy, "ftp://h/f.bin", "", false, false,
         ""},
        {Args({"cp", "ftp://h/f.bin", "/tmp/f.bin"}), CCmdLineAction::kCopy, "ftp://h/f.bin",
         "/tmp/f.bin", false, false, ""},
        {Args({"CP"}), CCmdLineAction::kError, "", "", false, false,
         "Wrong number of parameters (2 parameter(s) expected)."},
        {Args({"CP", "a", "b", "c"}), CCmdLineAction::kError, "", "", false, false,
         "Wrong number of parameters (2 parameter(s) expected)."},
        {Args({"REG", "a", "b"}), CCmdLineAction::kError, "", "", false, false,
         "Wrong number of parameters (1 parameter(s) expected)."},
        {Args({"wexpl_drop", "/Home/Dir", "dd", "mv"}), CCmdLineAction::kDrop, "/Home/Dir", "",
         true, true, ""},
        {Args({"WEXPL_DROP", "/d", "CL", "cp"}), CCmdLineAction::kDrop, "/d", "", false, false, ""},
        {Args({"WEXPL_DROP", "/d", "xx", "MV"}), CCmdLineAction::kNone, "", "", false, false, ""},
        {Args({"WEXPL_DROP", "/d", "DD"}), CCmdLineAction::kError, "", "", false, false,
         "Wrong number of parameters (3 parameter(s) expected)."},
        {Args({"sync", "x"}), CCmdLineAction::kError, "", "", false, false,
         "Unrecognized command SYNC."},
        {Args({}), CCmdLineAction::kNone, "", "", false, false, ""},
    };
    for (const Case& c : cases) {
        const CCmdLineAction got = ParseCommandLine(c.args);
        const std::string name = c.args.empty() ? "(none)" : S(c.args[0]);
        EXPECT_EQ(got.kind, c.kind) << name;
        EXPECT_EQ(S(got.first), c.first) << name;
        EXPECT_EQ(S(got.second), c.second) << name;
        EXPECT_EQ(got.drag, c.drag) << name;
        EXPECT_EQ(got.move, c.move) << name;
        EXPECT_EQ(got.error.toStdString(), c.error) << name;
    }
}

// A folder named "data " is not its sibling "data": the transport frames
// each argument, so none loses blanks, line ends or quotes at its ends.
TEST(CmdForward, ArgumentsPassAsTheyAre)
{
    const char* const names[] = {
        "/home/u/data ", "/x/\"quoted\"",    "\"/x/both ends\"", "  /home/u/lead", "/home/u/cr\r",
        "/home/u/lf\n",  "/home/u/crlf\r\n", "\t/home/u/tab\t",  "ftp://h/f.bin ", " ",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        for (const char* cmd : {"CP", "WEXPL_DROP"}) {
            std::vector<KV_String> args;
            ASSERT_TRUE(UnpackCommandLine(PackCommandLine(cmd[0] == 'C'
                                                              ? Argv({"k", cmd, name, name})
                                                              : Argv({"k", cmd, name, "CL", "CP"})),
                                          args));
            ASSERT_GE(args.size(), 2u);
            EXPECT_EQ(S(args[1]), name);
            const CCmdLineAction a = ParseCommandLine(args);
            EXPECT_EQ(S(a.first), name) << cmd;
            if (a.kind == CCmdLineAction::kCopy) {
                EXPECT_EQ(S(a.second), name);
            }
        }
    }
}

// A link's user information is the login (RFC 3986, percent-decoded) and
// leaves no trace in what stays of the address.
TEST(CmdForward, AUrisUserAndPasswordAreTakenOff)
{
    struct Case
    {
        const char* uri;
        const char* bare;
        const char* user;
        const char* pass;
    } const cases[] = {
        {"ftp://user:pw@127.0.0.1:2121/pub/f.bin", "ftp://127.0.0.1:2121/pub/f.bin", "user", "pw"},
        {"ftp://user@host/f", "ftp://host/f", "user", ""},
        {"ftp://user:@host/f", "ftp://host/f", "user", ""},
        {"sftp://:pw@host/f", "sftp://host/f", "", "pw"},
        {"https://host/f", "https://host/f", "", ""},
        {"ftp://host", "ftp://host", "", ""},
        {"FTP://u:p@host", "FTP://host", "u", "p"},
        // Percent escapes decode; a ':' after the first is the password's.
        {"ftp://us%65r%3Ax:p%40ss:w%2Fd@host/f", "ftp://host/f", "user:x", "p@ss:w/d"},
        // An unescaped '@' in the password: the last one ends it.
        {"ftp://user:p@ss@host/f", "ftp://host/f", "user", "p@ss"},
        // A '@' of the path, the query or the fragment is theirs.
        {"http://host/a@b/f", "http://host/a@b/f", "", ""},
        {"http://host?who=a@b", "http://host?who=a@b", "", ""},
        {"http://host#a@b", "http://host#a@b", "", ""},
        {"http://u:p@host/a@b", "http://host/a@b", "u", "p"},
        // No scheme: a local path, whatever it holds.
        {"/home/u/a://b@c/f", "/home/u/a://b@c/f", "", ""},
        {"user:pw@host/f", "user:pw@host/f", "", ""},
        {"1ftp://u:p@h/f", "1ftp://u:p@h/f", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        KV_String bare("stale");
        KV_LoginData login(KV_String("stale"), KV_String("stale"));
        SplitUriLogin(KV_String(c.uri), bare, login);
        EXPECT_EQ(S(bare), c.bare);
        EXPECT_EQ(S(login.user()), c.user);
        EXPECT_EQ(S(login.pass()), c.pass);
    }
}
