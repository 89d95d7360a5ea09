// The settings file and the table of well-known folders at start-up: first
// and later runs, what a user set, and every way the start-up stops.
#include "core/settings.h"

#include "datasources/kv_filemanopts.h"
#include "foundation/kv_file.h"
#include "foundation/kv_string.h"
#include "net/kv_sslctx.h"
#include "support/kv_testdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Returns the path table's entry for one kind as a std::string, so each check compares it directly
// with a path built from the test folder.
std::string PathOf(KV_PATH_TYPE type)
{
    return KV_File::path(type, false).data();
}

// An installed program (its folder and its data folder with the three
// installed files) and a user without settings, all in the test's folder.
class SettingsTest : public kvtest::TempDirTest
{
protected:
    // Builds a whole installation inside the test folder before any run: a shared temporary
    // folder, the program and data folders with the installed files, the machine-wide settings,
    // and an environment that sends every settings and data lookup there. SetSettingsEnv comes
    // last, after the files it points at exist; several tests copy SettingsEnv() and change one
    // field.
    void SetUp() override
    {
        // The base setup runs first, before anything is made under dir.
        kvtest::TempDirTest::SetUp();
        // A fresh Debian account's umask, under which what the program makes
        // would be readable by all unless it sees to it.
        old_mask = umask(022);
        // Sticky and writable by everyone, like a system /tmp, so the tests can show that the
        // program makes a 0700 folder of its own inside it.
        ASSERT_EQ(mkdir((dir / "tmp").c_str(), 01777), 0);
        ASSERT_EQ(mkdir((dir / "inst").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "inst/kivrel").c_str(), 0755), 0);
        // These three files are what a first run is expected to copy into the user's data folder.
        for (const char* name : {"ca-bundle.pem", "self.pem", "kivrel.ds"}) {
            ASSERT_TRUE(kvtest::write_file(dir / "inst/kivrel/" + name, "installed"));
        }
        // A folder among the installed files is not copied.
        ASSERT_EQ(mkdir((dir / "inst/kivrel/sub").c_str(), 0755), 0);
        // The program's folder is inst, which the first run must report as KV_PATH_PROGRAM. Data
        // ends with a slash, yet the first test expects KV_PATH_DATA without it.
        WriteMachine("MainExe=\"" + dir / "inst/kivrel-bin" + "\"\nData=\"" + inst + "/\"\n");
        CSettingsEnv env;
        env.user_conf = QString::fromStdString(dir / "config/kivrel/kivrel.conf");
        // The first machine-wide file does not exist, so the lookup must pass over it and read the
        // one WriteMachine writes.
        env.machine_confs << QString::fromStdString(dir / "none/kivrel/kivrel.conf")
                          << QString::fromStdString(dir / "etc/kivrel/kivrel.conf");
        env.data_home = QString::fromStdString(dir / "home/.local/share");
        env.tmp = QString::fromStdString(dir / "tmp");
        SetSettingsEnv(env);
    }

    // Clears the state that outlives a single run, so the next test starts without this one's
    // private temporary folder, session folders or download path. The umask is restored last.
    void TearDown() override
    {
        RemovePrivateTmp();
        KV_FileManStdOpts::set_session_folders({});
        KV_File::set_path(KV_PATH_DOWNLOAD, "");
        umask(old_mask);
    }

    // The mkdir results are ignored because the folders already exist when a test writes the file
    // a second time. Each content given is placed under an [Init] header.
    void WriteMachine(const std::string& init)
    {
        mkdir((dir / "etc").c_str(), 0755);
        mkdir((dir / "etc/kivrel").c_str(), 0755);
        ASSERT_TRUE(kvtest::write_file(dir / "etc/kivrel/kivrel.conf", "[Init]\n" + init));
    }

    // Clears the collected messages first, so each check sees only what this run reported. Each
    // message the start-up gives is appended as a std::string.
    bool Run()
    {
        messages.clear();
        return InitSettings(
            [this](const QString& text) { messages.push_back(text.toStdString()); });
    }

    // Reads a value from the [Init] section of the settings, as the start-up left it.
    static std::string Init(const char* key) { return GetProfileString("Init", key).toStdString(); }

    // inst is the installed data folder. user is the data home plus kivrel, which the first run
    // makes and reports as KV_PATH_SETTINGS.
    const std::string inst = dir / "inst/kivrel";
    const std::string user = dir / "home/.local/share/kivrel";
    std::vector<std::string> messages;
    mode_t old_mask = 022;
};

// Uses lstat, so a link reports its own mode and not that of its target. It keeps only the
// permission, set-id and sticky bits, and gives -1 for a missing path, a value that equals no
// expected mode.
mode_t ModeOf(const std::string& path)
{
    struct stat st
    {
    };
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : static_cast<mode_t>(-1);
}

TEST_F(SettingsTest, FirstRunMakesTheUsersFoldersAndWritesEveryValue)
{
    // If the run fails, the first message is printed with the failure.
    ASSERT_TRUE(Run()) << (messages.empty() ? "" : messages[0]);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(PathOf(KV_PATH_PROGRAM), dir / "inst");
    EXPECT_EQ(PathOf(KV_PATH_DATA), inst);
    EXPECT_EQ(PathOf(KV_PATH_SETTINGS), user);
    // The requests folder in the user's folder is KV_PATH_TMP; it is not the system temporary
    // folder checked below.
    EXPECT_EQ(PathOf(KV_PATH_TMP), user + "/requests");
    EXPECT_EQ(PathOf(KV_PATH_CA_FILE), user + "/ca-bundle.pem");
    EXPECT_EQ(PathOf(KV_PATH_SRV_CERTS), user + "/trusted-certs.bin");
    EXPECT_EQ(PathOf(KV_PATH_HOST_KEYS), user + "/trusted-pks.bin");
    EXPECT_EQ(PathOf(KV_PATH_CERT_FILE), user + "/self.pem");
    // The passphrase stands in the table in plain form, while the settings hold it scrambled, as
    // checked below.
    EXPECT_EQ(PathOf(KV_PATH_KEY_PASS), "quondrel");
    EXPECT_EQ(PathOf(KV_PATH_CIPHERS), "");
    // Not the shared temporary folder itself: a folder of the user's own,
    // new in it.
    EXPECT_EQ(PathOf(KV_PATH_SYS_TMP).rfind(dir / "tmp/kivrel-", 0), 0u) << PathOf(KV_PATH_SYS_TMP);
    // The folder is 0700 even though the umask of 022 would have given 0755.
    EXPECT_EQ(ModeOf(PathOf(KV_PATH_SYS_TMP)), 0700u);

    EXPECT_EQ(Init("Data"), user);
    EXPECT_EQ(Init("Temp"), user + "/requests");
    EXPECT_EQ(Init("SSLCas"), user + "/ca-bundle.pem");
    EXPECT_EQ(Init("TrustedCerts"), user + "/trusted-certs.bin");
    EXPECT_EQ(Init("TrustedPKs"), user + "/trusted-pks.bin");
    EXPECT_EQ(Init("SSLKey"), user + "/self.pem");
    // Stored scrambled, as the security page reads it.
    const std::string stored = Init("SSLKeypass");
    EXPECT_NE(stored, "quondrel");
    // Decrypting the stored value with the same key gives back the plain passphrase.
    EXPECT_STREQ(KV_String(stored.c_str()).decrypt_bf(KV_SSLCtx::bf_key).data(), "quondrel");

    for (const char* name : {"ca-bundle.pem", "self.pem", "kivrel.ds"}) {
        EXPECT_EQ(kvtest::read_file(user + "/" + name), "installed") << name;
    }
    struct stat st
    {
    };
    // The sub folder that SetUp placed among the installed files.
    EXPECT_NE(stat((user + "/sub").c_str(), &st), 0) << "folders are not copied";
    EXPECT_EQ(stat((user + "/requests").c_str(), &st), 0);

    // Everything made for the user is the user's alone, the missing
    // parents of the XDG folders too.
    for (const char* folder :
         {"config", "config/kivrel", "home", "home/.local", "home/.local/share",
          "home/.local/share/kivrel", "home/.local/share/kivrel/requests"}) {
        // Under the umask these would be 0755, so 0700 shows that the start-up narrowed each one,
        // including "config" and "home", which it had to make.
        EXPECT_EQ(ModeOf(dir / folder), 0700u) << folder;
    }
    for (const char* file :
         {"config/kivrel/kivrel.conf", "home/.local/share/kivrel/kivrel.ds",
          "home/.local/share/kivrel/self.pem", "home/.local/share/kivrel/ca-bundle.pem"}) {
        // 0600 here, where the umask alone would give 0644.
        EXPECT_EQ(ModeOf(dir / file), 0600u) << file;
    }
    // Nothing but the installed files and the requests folder was left.
    EXPECT_EQ(system(("test $(ls -A " + user + " | wc -l) -eq 4").c_str()), 0);
}

// Builds what an earlier version left: folders at 0755, files at 0644, a user settings file
// holding one UI value, and SSLCas pointing at a bundle outside the user's folder.
TEST_F(SettingsTest, WhatAnEarlierVersionMadeWiderIsNarrowed)
{
    // An earlier version made the folders and files with the umask's mode;
    // the user's own CA bundle elsewhere is not the program's to narrow.
    ASSERT_EQ(system(("mkdir -p " + user + "/requests " + dir.path() + "/config/kivrel").c_str()),
              0);
    for (const char* folder :
         {"config/kivrel", "home/.local/share/kivrel", "home/.local/share/kivrel/requests"}) {
        ASSERT_EQ(chmod((dir / folder).c_str(), 0755), 0);
    }
    // This UI value must survive the run, as a check further down confirms.
    ASSERT_TRUE(kvtest::write_file(dir / "config/kivrel/kivrel.conf", "[UI]\nSounds=0\n"));
    for (const char* name : {"kivrel.ds", "self.pem", "trusted-certs.bin", "trusted-pks.bin"}) {
        ASSERT_TRUE(kvtest::write_file(user + "/" + name, "kept"));
        ASSERT_EQ(chmod((user + "/" + name).c_str(), 0644), 0);
    }
    ASSERT_TRUE(kvtest::write_file(dir / "bundle.pem", "CA"));
    ASSERT_EQ(chmod((dir / "bundle.pem").c_str(), 0644), 0);
    // Goes into the user settings file that SetUp named, which now exists with its UI section.
    ASSERT_TRUE(WriteProfileString("Init", "SSLCas", QString::fromStdString(dir / "bundle.pem")));

    ASSERT_TRUE(Run()) << (messages.empty() ? "" : messages[0]);
    for (const char* folder :
         {"config/kivrel", "home/.local/share/kivrel", "home/.local/share/kivrel/requests"}) {
        EXPECT_EQ(ModeOf(dir / folder), 0700u) << folder;
    }
    // The settings file the user already had is narrowed as well.
    EXPECT_EQ(ModeOf(dir / "config/kivrel/kivrel.conf"), 0600u);
    for (const char* name : {"kivrel.ds", "self.pem", "trusted-certs.bin", "trusted-pks.bin"}) {
        EXPECT_EQ(ModeOf(user + "/" + name), 0600u) << name;
        // Only the mode changes; each file keeps its content.
        EXPECT_EQ(kvtest::read_file(user + "/" + name), "kept") << name;
    }
    EXPECT_EQ(GetProfileInt("UI", "Sounds", 1), 0);
    // A file outside the program's folders keeps its 0644.
    EXPECT_EQ(ModeOf(dir / "bundle.pem"), 0644u);
}

// With a runtime folder set, the private temporary folder is kivrel/tmp inside it, not a kivrel-*
// folder in the shared temporary folder.
TEST_F(SettingsTest, TemporaryCopiesGoToAPrivateFolderOfTheRuntimeFolder)
{
    ASSERT_EQ(mkdir((dir / "run").c_str(), 0700), 0);
    CSettingsEnv env = SettingsEnv();
    env.runtime = QString::fromStdString(dir / "run");
    SetSettingsEnv(env);
    ASSERT_TRUE(Run()) << (messages.empty() ? "" : messages[0]);
    EXPECT_EQ(PathOf(KV_PATH_SYS_TMP), dir / "run/kivrel/tmp");
    // Both levels are 0700.
    EXPECT_EQ(ModeOf(dir / "run/kivrel"), 0700u);
    EXPECT_EQ(ModeOf(dir / "run/kivrel/tmp"), 0700u);

    // A link in its place is not followed; the start-up stops.
    ASSERT_EQ(rmdir((dir / "run/kivrel/tmp").c_str()), 0);
    // The private folder is swapped for a link to the shared temporary folder; a second run must
    // refuse it rather than use what the link points to.
    ASSERT_EQ(symlink((dir / "tmp").c_str(), (dir / "run/kivrel/tmp").c_str()), 0);
    EXPECT_FALSE(Run());
    ASSERT_EQ(messages.size(), 1u);
    // Exactly one message, naming the path that was refused.
    EXPECT_EQ(messages[0], "Invalid path (" + dir / "run/kivrel/tmp" + ").");
}

TEST_F(SettingsTest, InstalledFilesNeverReplaceTheUsersOwn)
{
    // A user who kept the data-source file of an earlier installation, then
    // starts with fresh settings: the first run must not replace it.
    ASSERT_EQ(system(("mkdir -p " + user).c_str()), 0);
    // The data-source file exists before the first run, so it is not overwritten.
    ASSERT_TRUE(kvtest::write_file(user + "/kivrel.ds", "kept"));
    ASSERT_TRUE(Run());
    EXPECT_EQ(kvtest::read_file(user + "/kivrel.ds"), "kept");
    // The other installed files are still copied beside it.
    EXPECT_EQ(kvtest::read_file(user + "/self.pem"), "installed");

    // A later run brings back only what the user deleted.
    ASSERT_EQ(unlink((user + "/ca-bundle.pem").c_str()), 0);
    ASSERT_TRUE(kvtest::write_file(user + "/self.pem", "user's own"));
    ASSERT_TRUE(Run());
    EXPECT_EQ(kvtest::read_file(user + "/ca-bundle.pem"), "installed");
    EXPECT_EQ(kvtest::read_file(user + "/self.pem"), "user's own");
    EXPECT_EQ(kvtest::read_file(user + "/kivrel.ds"), "kept");
}

TEST_F(SettingsTest, LaterRunsKeepWhatTheUserSet)
{
    ASSERT_TRUE(kvtest::write_file(dir / "mykey.pem", "key"));
    // Scrambled with the same key the start-up uses to unscramble it. The non-empty check keeps
    // the later comparison from passing on two empty strings.
    const std::string pass = KV_String("s3cret").encrypt_bf(KV_SSLCtx::bf_key).data();
    ASSERT_FALSE(pass.empty());
    WriteProfileString("Init", "SSLKey", QString::fromStdString(dir / "mykey.pem"));
    WriteProfileString("Init", "SSLKeypass", QString::fromStdString(pass));
    WriteProfileString("Init", "SSLCiphers", "HIGH:!aNULL");
    ASSERT_TRUE(Run());
    // The stored value is left untouched, and the table holds the plain passphrase.
    EXPECT_EQ(Init("SSLKeypass"), pass);
    EXPECT_EQ(PathOf(KV_PATH_KEY_PASS), "s3cret");
    EXPECT_EQ(PathOf(KV_PATH_CERT_FILE), dir / "mykey.pem");
    EXPECT_EQ(PathOf(KV_PATH_CIPHERS), "HIGH:!aNULL");

    // The user's data folder set to the installed one: nothing to copy.
    WriteProfileString("Init", "Data", QString::fromStdString(inst));
    ASSERT_TRUE(Run());
    EXPECT_EQ(PathOf(KV_PATH_SETTINGS), inst);
    struct stat st
    {
    };
    // Temp was already written by the first run, as the user folder's requests, so it is not moved
    // into the new Data folder.
    EXPECT_NE(stat((inst + "/requests").c_str(), &st), 0) << "Temp stays where it was set";
}

// Each case starts from fresh settings files and must make Run return false, with the one message
// given or with none.
TEST_F(SettingsTest, FailuresStopTheStartUpWithOneMessage)
{
    const std::string not_installed = "Kivrel is not installed properly.";
    struct Case
    {
        const char* name;
        std::string machine; // the machine-wide "Init" section; "-" for no file
        std::vector<std::pair<const char*, std::string>> user;
        std::string message; // empty: none
    };
    // The cases from "user data folder is a file" on name Data but no MainExe. They still pass the
    // installation check and fail at their own later step.
    const std::string data = "Data=\"" + inst + "\"\n";
    const Case cases[] = {
        {"no machine-wide settings", "-", {}, not_installed},
        {"program path without folder", "MainExe=kivrel\n" + data, {}, not_installed},
        {"program path binary", "MainExe=@ByteArray(/x/kivrel)\n" + data, {}, not_installed},
        {"no installed data folder", "MainExe=/x/kivrel\n", {}, not_installed},
        {"empty installed data folder", "MainExe=/x/kivrel\nData=\n", {}, not_installed},
        {"user data folder is a file",
         data,
         {{"Data", dir / "inst/kivrel/kivrel.ds"}},
         "Invalid path (" + inst + "/kivrel.ds)."},
        {"copy fails",
         data,
         {{"Data", "/proc/self"}},
         "An error occurred while copying initial settings."},
        {"CA bundle missing",
         data,
         {{"SSLCas", dir / "none.pem"}},
         "Invalid path (" + dir / "none.pem" + ")."},
        {"own key missing",
         data,
         {{"SSLKey", dir / "none.pem"}},
         "Invalid path (" + dir / "none.pem" + ")."},
        {"temporary folder cannot be made",
         data,
         {{"Temp", "/proc/self/x"}},
         "Invalid path (/proc/self/x)."},
    };
    // Cases share one fixture, so each one first removes both settings files; a missing file makes
    // unlink fail harmlessly.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink((dir / "etc/kivrel/kivrel.conf").c_str());
        unlink((dir / "config/kivrel/kivrel.conf").c_str());
        if (c.machine != "-") {
            WriteMachine(c.machine);
        }
        // User values are written after the machine-wide file, into a fresh user settings file.
        for (const auto& [key, value] : c.user) {
            WriteProfileString("Init", key, QString::fromStdString(value));
        }
        EXPECT_FALSE(Run());
        if (c.message.empty()) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], c.message);
        }
    }
}

// Four raw bytes are written as a binary value and must read back equal. A text holding ",", ";"
// and "=" must come back as written. A missing integer gives the default passed in.
TEST_F(SettingsTest, BinaryValuesKeepTheirBytes)
{
    const QByteArray time("\x00\xff\x7f\x0a", 4);
    ASSERT_TRUE(WriteProfileBinary("Init", "AutoUpdtCheck", time));
    ASSERT_TRUE(WriteProfileString("UI", "Note", "a, b; c=d"));
    EXPECT_EQ(GetProfileBinary("Init", "AutoUpdtCheck"), time);
    EXPECT_EQ(GetProfileString("UI", "Note").toStdString(), "a, b; c=d");
    EXPECT_EQ(GetProfileInt("UI", "Sounds", 1), 1);
    ASSERT_TRUE(WriteProfileInt("UI", "Sounds", 0));
    EXPECT_EQ(GetProfileInt("UI", "Sounds", 1), 0);
}

// With no data home there is no user data folder: the start-up fails and gives no message.
TEST_F(SettingsTest, NoDataFolderWithoutAHome)
{
    CSettingsEnv env = SettingsEnv();
    env.data_home.clear();
    SetSettingsEnv(env);
    EXPECT_FALSE(Run());
    EXPECT_TRUE(messages.empty());
}

// Sets the XDG variables, reads the environment, then restores them before any check, so a failed
// ASSERT cannot leave the process environment changed.
TEST(CSettingsEnv, FollowsTheXdgVariables)
{
    struct Var
    {
        const char* name;
        const char* value;
    };
    // XDG_DATA_HOME is empty, so the data home falls back to HOME/.local/share. XDG_CONFIG_DIRS
    // holds a relative entry that is dropped and an entry with a trailing slash, which gives the
    // two entries checked first.
    const Var vars[] = {
        {"HOME", "/home/u"},   {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_CONFIG_DIRS", "/a:rel:/b/"},
        {"XDG_DATA_HOME", ""}, {"TMPDIR", "/scratch"},      {"XDG_RUNTIME_DIR", "/run/user/7"},
    };
    std::vector<std::pair<std::string, std::string>> saved;
    for (const Var& v : vars) {
        const char* old = getenv(v.name);
        // A sentinel value records that a variable was unset, so it is unset again rather than set
        // to an empty value.
        saved.emplace_back(v.name, old ? old : "\x01");
        setenv(v.name, v.value, 1);
    }
    // Read while the test values are in place; the restore loop follows at once.
    const CSettingsEnv env = CSettingsEnv::FromProcess();
    for (const auto& [name, value] : saved) {
        if (value == "\x01") {
            unsetenv(name.c_str());
        } else {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    EXPECT_EQ(env.user_conf.toStdString(), "/cfg/kivrel/kivrel.conf");
    // Four entries: the two absolute XDG entries, then two derived from the running program's
    // folder.
    ASSERT_EQ(env.machine_confs.size(), 4);
    EXPECT_EQ(env.machine_confs[0].toStdString(), "/a/kivrel/kivrel.conf");
    EXPECT_EQ(env.machine_confs[1].toStdString(), "/b/kivrel/kivrel.conf");
    // Installed, the data folder beside the program's folder; else the
    // settings the build writes beside the built program.
    const QString program = QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath();
    EXPECT_EQ(env.machine_confs[2], QDir::cleanPath(program + "/../share/kivrel/kivrel.conf"));
    EXPECT_EQ(env.machine_confs[3], program + "/kivrel.conf");
    EXPECT_EQ(env.build_conf, program + "/kivrel.conf");
    EXPECT_EQ(env.data_home.toStdString(), "/home/u/.local/share");
    EXPECT_EQ(env.tmp.toStdString(), "/scratch");
    EXPECT_EQ(env.runtime.toStdString(), "/run/user/7");
    EXPECT_EQ(env.home.toStdString(), "/home/u");
    // The user-dirs list lies in XDG_CONFIG_HOME.
    EXPECT_EQ(env.user_dirs.toStdString(), "/cfg/user-dirs.dirs");
}

// An installed program keeps nothing but itself in its folder: its help,
// tips and sounds are read from ../share/kivrel. A program run from its
// build folder has them beside it.
TEST_F(SettingsTest, TheProgramsDataIsReadFromTheShareFolderBesideItsOwn)
{
    // An installed layout: the program in usr/bin, beside an existing usr/share/kivrel.
    ASSERT_EQ(
        system(("mkdir -p " + dir.path() + "/usr/bin " + dir.path() + "/usr/share/kivrel").c_str()),
        0);
    WriteMachine("MainExe=\"" + dir / "usr/bin/kivrel" + "\"\nData=\"" + inst + "\"\n");
    ASSERT_TRUE(Run()) << (messages.empty() ? "" : messages[0]);
    // The program's data folder is the share folder beside the program's folder.
    EXPECT_EQ(PathOf(KV_PATH_PROGRAM), dir / "usr/share/kivrel");

    // Without that share folder, the program's own folder is used, as in a build folder.
    ASSERT_EQ(rmdir((dir / "usr/share/kivrel").c_str()), 0);
    ASSERT_TRUE(Run()) << (messages.empty() ? "" : messages[0]);
    EXPECT_EQ(PathOf(KV_PATH_PROGRAM), dir / "usr/bin") << "the build folder's layout";
}

// Only settings other than the ones the build writes beside the built
// program make an installed copy, and only with a program to name.
TEST_F(SettingsTest, ACopyRunFromItsBuildFolderIsNotInstalled)
{
    // The build's settings name a program, yet they alone must never count as an installation.
    const std::string build = dir / "build/kivrel.conf";
    const std::string etc = dir / "etc/kivrel/kivrel.conf";
    ASSERT_EQ(mkdir((dir / "build").c_str(), 0755), 0);
    ASSERT_TRUE(kvtest::write_file(build, "[Init]\nMainExe=\"/b/kivrel\"\n"));
    struct Case
    {
        const char* name;
        std::vector<std::string> confs;
        std::string machine; // the machine-wide "Init" section of `etc`
        bool installed;
    } const cases[] = {
        {"the build's settings", {build}, "", false},
        {"installed settings", {etc, build}, "MainExe=\"/usr/bin/kivrel\"\n", true},
        {"installed settings naming no program", {etc, build}, "Data=/x\n", false},
        {"none at all", {dir / "none.conf"}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewrites etc's Init section for each case; in cases whose list does not name etc, that
        // file is not read.
        WriteMachine(c.machine);
        CSettingsEnv env = SettingsEnv();
        // The machine-wide list is replaced by the case's own, while build_conf stays the build
        // file in every case.
        env.machine_confs.clear();
        for (const std::string& conf : c.confs) {
            env.machine_confs << QString::fromStdString(conf);
        }
        env.build_conf = QString::fromStdString(build);
        SetSettingsEnv(env);
        // "none at all" lists only a missing file, so no settings are found.
        EXPECT_EQ(IsInstalledCopy(), c.installed);
    }
}

// Each row writes, or leaves out, a user-dirs list and checks the folder found. $HOME becomes
// env.home, escaped quotes are unescaped, a trailing slash is dropped, and a relative or missing
// entry falls back to home/Downloads.
TEST_F(SettingsTest, TheDownloadFolderIsTheUsersOwn)
{
    struct Row
    {
        const char* name;
        const char* list; // user-dirs.dirs; null: none
        std::string folder;
    } const rows[] = {
        {"no list", nullptr, dir / "home/Downloads"},
        {"the desktop's default", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", dir / "home/Downloads"},
        {"a translated name",
         "# This file is written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/T\\\"el\\\"chargements/\"\n",
         dir / "home/T\"el\"chargements"},
        {"an absolute folder", "XDG_DOWNLOAD_DIR=\"/srv/in\"\n", "/srv/in"},
        {"the home folder itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", dir / "home"},
        {"a relative folder is ignored", "XDG_DOWNLOAD_DIR=\"Downloads\"\n",
         dir / "home/Downloads"},
        {"no download entry", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", dir / "home/Downloads"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CSettingsEnv env = SettingsEnv();
        env.home = QString::fromStdString(dir / "home");
        env.user_dirs = QString::fromStdString(dir / "user-dirs.dirs");
        // Removes the previous row's list, so a row without one really has none.
        unlink(env.user_dirs.toUtf8().constData());
        if (r.list) {
            ASSERT_TRUE(kvtest::write_file(dir / "user-dirs.dirs", r.list));
        }
        EXPECT_EQ(UserDownloadFolder(env).toStdString(), r.folder);
    }
    CSettingsEnv env;
    // A default environment has no home, so no folder is found.
    EXPECT_TRUE(UserDownloadFolder(env).isEmpty()) << "no home, no folder";
}

// Downloads are proposed in the user's download folder, made with the
// umask's mode when missing, never in the temporary or runtime folder that
// logout deletes; a start folder an earlier version stored there moves.
TEST_F(SettingsTest, DownloadsAreNotProposedWhereLogoutDeletesThem)
{
    ASSERT_EQ(mkdir((dir / "run").c_str(), 0700), 0);
    CSettingsEnv env = SettingsEnv();
    env.runtime = QString::fromStdString(dir / "run");
    env.home = QString::fromStdString(dir / "home");
    // With home set, the download folder is home/Downloads.
    SetSettingsEnv(env);
    ASSERT_TRUE(Run()) << (messages.empty() ? "" : messages[0]);
    const std::string down = dir / "home/Downloads";
    EXPECT_EQ(PathOf(KV_PATH_DOWNLOAD), down);
    // 0755 under the umask: unlike the program's folders, it is not narrowed to 0700.
    EXPECT_EQ(ModeOf(down), 0755u) << "the user's own folder, as mkdir makes it";
    // Newly built options take the download folder set by the run.
    const KV_FileManStdOpts fresh;
    EXPECT_EQ(fresh.path_down().data(), down);
    // A stored folder in the runtime area, a folder named like the private temporary folders, or
    // the shared temporary folder itself is replaced by the download folder.
    for (const std::string& stored :
         {dir / "run/kivrel/tmp", dir / "tmp/kivrel-Ab12Cd", dir / "tmp"}) {
        SCOPED_TRACE(stored);
        KV_FileManStdOpts o;
        bool handled = false;
        EXPECT_TRUE(o.load("PATH_DOWN", stored.c_str(), handled));
        EXPECT_EQ(o.path_down().data(), down);
    }
    KV_FileManStdOpts mine;
    bool handled = false;
    // A folder elsewhere in the home folder is kept as stored.
    EXPECT_TRUE(mine.load("PATH_DOWN", (dir / "home/in").c_str(), handled));
    EXPECT_EQ(mine.path_down().data(), dir / "home/in");
    KV_FileManStdOpts::set_session_folders({});
}

} // namespace
