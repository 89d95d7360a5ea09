#include "core/settings.h"

#include "core/strconv.h"
#include "datasources/kv_filemanopts.h"
#include "foundation/kv_file.h"
#include "foundation/kv_string.h"
#include "foundation/posix_fs.h"
#include "foundation/private_fs.h"
#include "net/kv_sslctx.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// The program's data folder (help, tips, sounds, the machine-wide
// settings) as seen from the folder of the installed program; the build
// gives it from its install folders.
#ifndef KV_DATA_FROM_BIN
#define KV_DATA_FROM_BIN "../share/kivrel"
#endif

namespace {

std::mutex env_lock;
CSettingsEnv* env_now = nullptr;

QString EnvFolder(const char* name)
{
    const QByteArray value = qgetenv(name);
    // The XDG rules ignore relative paths.
    if (value.isEmpty() || value.at(0) != '/') {
        return QString();
    }
    return QString::fromUtf8(value);
}

QString ProgramFolder()
{
    char buf[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) {
        return QString();
    }
    buf[n] = '\0';
    return QFileInfo(QString::fromUtf8(buf)).absolutePath();
}

QString Key(const QString& section, const QString& key)
{
    return section + QLatin1Char('/') + key;
}

// Without trailing '/' (a lone "/" stays the root).
QString TrimSeps(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

bool IsDir(const QString& path)
{
    struct stat st
    {
    };
    return stat(path.toUtf8().constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const QString& path)
{
    return !path.isEmpty() && KV_File::exists(ToKv(path));
}

// Creates `path` and the folders above it that are missing, each 0700: a
// fresh account has no ~/.local/share yet, and the XDG rules ask that the
// folders made for it be the user's alone. `own` narrows an existing `path`
// too: it is one of the program's own folders, which an earlier version
// made with the umask's mode.
bool MakeFolders(const QString& path, bool own)
{
    if (path.isEmpty()) {
        return false;
    }
    const QByteArray path8 = path.toUtf8();
    if (!kv_private_mkdirs(path8.constData())) {
        return false;
    }
    if (own) {
        // Somebody else's folder stays as it is; the files in it are still
        // written 0600.
        kv_private_tighten(path8.constData());
    }
    return IsDir(path);
}

// Copies `src` to `dst` unless something named `dst` exists: the copy goes
// to a new private name first and is linked in (created exclusively where
// the file system has no hard links), so an existing file is never replaced.
// One the user already has is only narrowed to the user: an earlier version
// made these files with the umask's mode, and they hold the key.
// True when `dst` existed or was made.
bool CopyNew(const QString& src, const QString& dst)
{
    const QByteArray dst8 = dst.toUtf8();
    struct stat st
    {
    };
    if (lstat(dst8.constData(), &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            kv_private_tighten(dst8.constData());
        }
        return true;
    }
    const QByteArray tmp8 = dst8 + ".new" + QByteArray::number(getpid());
    unlink(tmp8.constData());
    const int out = kv_private_open(tmp8.constData(), O_WRONLY | O_CREAT | O_EXCL);
    bool ok = kv_copy_file_to(src.toUtf8().constData(), out, nullptr, nullptr);
    if (ok && !kv_link_new(tmp8.constData(), dst8.constData())) {
        ok = errno == EEXIST;
    }
    unlink(tmp8.constData());
    return ok;
}

// Copies every file of `from` that `to` lacks. False at the first failure.
bool CopyInitial(const QString& from, const QString& to)
{
    DIR* dir = opendir(from.toUtf8().constData());
    if (!dir) {
        return false;
    }
    bool ok = true;
    while (ok) {
        const dirent* ent = readdir(dir);
        if (!ent) {
            break;
        }
        const QString name = QString::fromUtf8(ent->d_name);
        if (name == QLatin1String(".") || name == QLatin1String("..")) {
            continue;
        }
        const QString src = from + QLatin1Char('/') + name;
        struct stat st
        {
        };
        if (stat(src.toUtf8().constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        ok = CopyNew(src, to + QLatin1Char('/') + name);
    }
    closedir(dir);
    return ok;
}

// The folder made with mkdtemp in the shared temporary folder for this
// process's temporary copies; empty while none is.
std::mutex tmp_lock;
QString tmp_made;

// The folder of the temporary copies that open, view, edit and print make
// of remote files: the user's alone, so that nobody else reads a copy or
// plants a file under the name a download is about to write. Empty, with
// the folder that failed in `failed`, when it cannot be had.
QString PrivateTmp(const CSettingsEnv& env, QString& failed)
{
    if (!env.runtime.isEmpty()) {
        const QString top = TrimSeps(env.runtime) + QStringLiteral("/kivrel");
        const QString dir = top + QStringLiteral("/tmp");
        // The runtime folder is the user's own, but what lies below it may
        // have been left by an earlier version.
        if (kv_private_mkdirs(dir.toUtf8().constData()) &&
            kv_private_dir_check(top.toUtf8().constData()) &&
            kv_private_dir_check(dir.toUtf8().constData())) {
            return dir;
        }
        failed = dir;
        return QString();
    }
    // Any fixed name in the shared folder could be taken first by another
    // user: a new one each run.
    const QString base = TrimSeps(env.tmp);
    std::lock_guard<std::mutex> guard(tmp_lock);
    if (tmp_made.startsWith(base + QStringLiteral("/kivrel-")) &&
        kv_private_dir_check(tmp_made.toUtf8().constData())) {
        return tmp_made;
    }
    QByteArray templ = (base + QStringLiteral("/kivrel-XXXXXX")).toUtf8();
    if (mkdtemp(templ.data()) == nullptr) {
        failed = base;
        return QString();
    }
    tmp_made = QString::fromUtf8(templ);
    return tmp_made;
}

QString InvalidPath(const QString& path)
{
    return QStringLiteral("Invalid path (%1).").arg(path);
}

QString InvalidKey(const QString& key)
{
    return QStringLiteral("Invalid path (registry key: %1).").arg(key);
}

// One "Init" value naming a file or folder of the user's data folder:
// read, or derived as user folder + `name` when empty; written back.
// `must_exist` checks the file; `folder` creates the folder first.
// `derived` (when given) tells whether the value had to be derived.
bool InitPath(const QString& key, const char* name, KV_PATH_TYPE type, bool must_exist, bool folder,
              const std::function<void(const QString&)>& report, bool* derived = nullptr)
{
    QString value = GetProfileString(QStringLiteral("Init"), key);
    if (derived) {
        *derived = value.isEmpty();
    }
    if (value.isEmpty()) {
        value = ToQ(KV_File::path(KV_PATH_SETTINGS, true)) + QLatin1String(name);
    }
    if (value.isEmpty()) {
        report(InvalidKey(key));
        return false;
    }
    const QString user_dir = ToQ(KV_File::path(KV_PATH_SETTINGS, false));
    // The program's own names in the user's own folder; a file the user
    // chose elsewhere (a system CA bundle), or the installed folder used as
    // the user's, is not the program's to narrow.
    const bool own = QFileInfo(value).absolutePath() == user_dir &&
                     user_dir != ToQ(KV_File::path(KV_PATH_DATA, false));
    if (folder) {
        MakeFolders(value, own);
    } else if (own) {
        kv_private_tighten(value.toUtf8().constData());
    }
    if ((folder && !IsDir(value)) || (must_exist && !Exists(value))) {
        report(InvalidPath(value));
        return false;
    }
    WriteProfileString(QStringLiteral("Init"), key, value);
    KV_File::set_path(type, ToKv(value));
    return true;
}

} // namespace

CSettingsEnv CSettingsEnv::FromProcess()
{
    CSettingsEnv env;
    const QString home = EnvFolder("HOME");
    QString config_home = EnvFolder("XDG_CONFIG_HOME");
    if (config_home.isEmpty() && !home.isEmpty()) {
        config_home = home + QStringLiteral("/.config");
    }
    if (!config_home.isEmpty()) {
        env.user_conf = config_home + QStringLiteral("/kivrel/kivrel.conf");
    }
    QString dirs = QString::fromUtf8(qgetenv("XDG_CONFIG_DIRS"));
    if (dirs.isEmpty()) {
        dirs = QStringLiteral("/etc/xdg");
    }
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (dir.startsWith(QLatin1Char('/'))) {
            env.machine_confs << TrimSeps(dir) + QStringLiteral("/kivrel/kivrel.conf");
        }
    }
    const QString program = ProgramFolder();
    if (!program.isEmpty()) {
        env.machine_confs << QDir::cleanPath(program + QStringLiteral("/" KV_DATA_FROM_BIN) +
                                             QStringLiteral("/kivrel.conf"));
        env.build_conf = program + QStringLiteral("/kivrel.conf");
        env.machine_confs << env.build_conf;
    }
    env.home = home;
    if (!config_home.isEmpty()) {
        env.user_dirs = config_home + QStringLiteral("/user-dirs.dirs");
    }
    env.data_home = EnvFolder("XDG_DATA_HOME");
    if (env.data_home.isEmpty() && !home.isEmpty()) {
        env.data_home = home + QStringLiteral("/.local/share");
    }
    env.tmp = EnvFolder("TMPDIR");
    if (env.tmp.isEmpty()) {
        env.tmp = QStringLiteral("/tmp");
    }
    env.runtime = EnvFolder("XDG_RUNTIME_DIR");
    return env;
}

const CSettingsEnv& SettingsEnv()
{
    std::lock_guard<std::mutex> guard(env_lock);
    if (!env_now) {
        env_now = new CSettingsEnv(CSettingsEnv::FromProcess());
    }
    return *env_now;
}

void SetSettingsEnv(const CSettingsEnv& env)
{
    std::lock_guard<std::mutex> guard(env_lock);
    if (!env_now) {
        env_now = new CSettingsEnv(env);
    } else {
        *env_now = env;
    }
}

QString GetProfileString(const QString& section, const QString& key, const QString& def)
{
    QSettings s(SettingsEnv().user_conf, QSettings::IniFormat);
    const QVariant v = s.value(Key(section, key));
    if (!v.isValid()) {
        return def;
    }
    // An unquoted value with commas comes back as a list.
    if (v.typeId() == QMetaType::QStringList) {
        return v.toStringList().join(QLatin1Char(','));
    }
    return v.toString();
}

int GetProfileInt(const QString& section, const QString& key, int def)
{
    QSettings s(SettingsEnv().user_conf, QSettings::IniFormat);
    bool ok = false;
    const int value = s.value(Key(section, key)).toInt(&ok);
    return ok ? value : def;
}

QByteArray GetProfileBinary(const QString& section, const QString& key)
{
    QSettings s(SettingsEnv().user_conf, QSettings::IniFormat);
    return s.value(Key(section, key)).toByteArray();
}

namespace {

// The settings file is made 0600 in a 0700 folder before QSettings writes
// it: QSettings would make both with the umask's mode, and it keeps the mode
// of a file that exists when it replaces it. One that an earlier version
// made wider is narrowed here too.
void PrepareUserConf(const QString& conf)
{
    MakeFolders(QFileInfo(conf).path(), true);
    const int fd = kv_private_open(conf.toUtf8().constData(), O_WRONLY | O_CREAT);
    if (fd >= 0) {
        close(fd);
    }
}

template <class T> bool WriteValue(const QString& section, const QString& key, const T& value)
{
    const QString conf = SettingsEnv().user_conf;
    if (conf.isEmpty()) {
        return false;
    }
    PrepareUserConf(conf);
    QSettings s(conf, QSettings::IniFormat);
    s.setValue(Key(section, key), value);
    s.sync();
    return s.status() == QSettings::NoError;
}

} // namespace

bool WriteProfileString(const QString& section, const QString& key, const QString& value)
{
    return WriteValue(section, key, value);
}

bool WriteProfileInt(const QString& section, const QString& key, int value)
{
    return WriteValue(section, key, value);
}

bool WriteProfileBinary(const QString& section, const QString& key, const QByteArray& value)
{
    return WriteValue(section, key, value);
}

QVariant GetMachineValue(const QString& key)
{
    for (const QString& path : SettingsEnv().machine_confs) {
        if (QFileInfo::exists(path)) {
            QSettings s(path, QSettings::IniFormat);
            return s.value(Key(QStringLiteral("Init"), key));
        }
    }
    return QVariant();
}

bool IsInstalledCopy()
{
    const CSettingsEnv& env = SettingsEnv();
    for (const QString& path : env.machine_confs) {
        if (QFileInfo::exists(path)) {
            if (path == env.build_conf) {
                return false;
            }
            const QVariant exe = GetMachineValue(QStringLiteral("MainExe"));
            return exe.typeId() == QMetaType::QString && !exe.toString().isEmpty();
        }
    }
    return false;
}

QString UserDownloadFolder(const CSettingsEnv& env)
{
    const QString home = TrimSeps(env.home);
    QString folder;
    QFile list(env.user_dirs);
    if (!env.user_dirs.isEmpty() && list.open(QIODevice::ReadOnly)) {
        // Lines of the form XDG_DOWNLOAD_DIR="$HOME/Downloads", quoted as
        // for a shell; the last one counts, as when the shell reads them.
        for (const QByteArray& raw : list.readAll().split('\n')) {
            const QByteArray line = raw.trimmed();
            if (!line.startsWith("XDG_DOWNLOAD_DIR=")) {
                continue;
            }
            QByteArray value = line.mid(static_cast<qsizetype>(sizeof "XDG_DOWNLOAD_DIR=") - 1);
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
                value = value.mid(1, value.size() - 2);
            }
            QByteArray plain;
            for (qsizetype i = 0; i < value.size(); ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) {
                    ++i;
                }
                plain.append(value[i]);
            }
            QString text = QString::fromUtf8(plain);
            if (text == QLatin1String("$HOME") || text.startsWith(QLatin1String("$HOME/"))) {
                text = home.isEmpty() ? QString() : home + text.mid(5);
            }
            // The list allows nothing else; a relative path would depend on
            // the folder the program started in.
            folder = text.startsWith(QLatin1Char('/')) ? TrimSeps(text) : QString();
        }
    }
    if (folder.isEmpty() && !home.isEmpty()) {
        folder = home + QStringLiteral("/Downloads");
    }
    return folder;
}

bool InitSettings(const std::function<void(const QString&)>& report)
{
    // 1, 2: the program's folder and the installed data folder.
    bool installed = false;
    for (const QString& path : SettingsEnv().machine_confs) {
        installed = installed || QFileInfo::exists(path);
    }
    if (installed) {
        const QVariant exe = GetMachineValue(QStringLiteral("MainExe"));
        if (exe.isValid()) {
            if (exe.typeId() != QMetaType::QString) {
                installed = false;
            } else {
                QString folder = exe.toString();
                folder.truncate(std::max<qsizetype>(folder.lastIndexOf(QLatin1Char('/')), 0));
                folder = TrimSeps(folder);
                // Installed, the program's folder holds the program alone.
                const QString data = QDir::cleanPath(folder + QStringLiteral("/" KV_DATA_FROM_BIN));
                if (!folder.isEmpty() && IsDir(data)) {
                    folder = data;
                }
                installed = !folder.isEmpty() && KV_File::set_path(KV_PATH_PROGRAM, ToKv(folder));
            }
        }
    }
    if (installed) {
        const QVariant data = GetMachineValue(QStringLiteral("Data"));
        const QString folder =
            data.typeId() == QMetaType::QString ? TrimSeps(data.toString()) : QString();
        installed = !folder.isEmpty() && KV_File::set_path(KV_PATH_DATA, ToKv(folder));
    }
    // 3.
    if (!installed) {
        report(QStringLiteral("Kivrel is not installed properly."));
        return false;
    }

    // 4: the user's data folder. It is named after the program rather than
    // after the installed folder, as the other programs of the desktop do.
    QString user = TrimSeps(GetProfileString(QStringLiteral("Init"), QStringLiteral("Data")));
    if (user.isEmpty()) {
        const QString base = TrimSeps(SettingsEnv().data_home);
        if (base.isEmpty()) {
            return false;
        }
        user = base + QStringLiteral("/kivrel");
    }
    MakeFolders(user, user != ToQ(KV_File::path(KV_PATH_DATA, false)));
    if (!IsDir(user)) {
        report(InvalidPath(user));
        return false;
    }
    KV_File::set_path(KV_PATH_SETTINGS, ToKv(user));

    // 5: the installed files the user lacks.
    const QString user_dir = ToQ(KV_File::path(KV_PATH_SETTINGS, false));
    const QString inst_dir = ToQ(KV_File::path(KV_PATH_DATA, false));
    if (user_dir != inst_dir) {
        if (!CopyInitial(inst_dir, user_dir)) {
            report(QStringLiteral("An error occurred while copying initial settings."));
            return false;
        }
    }
    WriteProfileString(QStringLiteral("Init"), QStringLiteral("Data"), user_dir);

    // 6 to 10.
    bool key_derived = false;
    if (!InitPath(QStringLiteral("Temp"), "requests", KV_PATH_TMP, false, true, report) ||
        !InitPath(QStringLiteral("SSLCas"), "ca-bundle.pem", KV_PATH_CA_FILE, true, false,
                  report) ||
        !InitPath(QStringLiteral("TrustedCerts"), "trusted-certs.bin", KV_PATH_SRV_CERTS, false,
                  false, report) ||
        !InitPath(QStringLiteral("TrustedPKs"), "trusted-pks.bin", KV_PATH_HOST_KEYS, false, false,
                  report) ||
        !InitPath(QStringLiteral("SSLKey"), "self.pem", KV_PATH_CERT_FILE, true, false, report,
                  &key_derived)) {
        return false;
    }
    if (key_derived) {
        const KV_String pass = KV_String(KV_DEFAULT_KEY_PASS).encrypt_bf(KV_SSLCtx::bf_key);
        WriteProfileString(QStringLiteral("Init"), QStringLiteral("SSLKeypass"), ToQ(pass));
    }

    // 11, 12: values, not paths.
    const KV_String stored =
        ToKv(GetProfileString(QStringLiteral("Init"), QStringLiteral("SSLKeypass")));
    KV_File::set_path(KV_PATH_KEY_PASS, stored.decrypt_bf(KV_SSLCtx::bf_key));
    KV_File::set_path(KV_PATH_CIPHERS,
                      ToKv(GetProfileString(QStringLiteral("Init"), QStringLiteral("SSLCiphers"))));

    // Where downloads are proposed: the user's own folder, made with the
    // umask's mode like any folder the user makes. The session's folders
    // are no place for them: logout or a reboot deletes what is there.
    const QString down = UserDownloadFolder(SettingsEnv());
    if (!down.isEmpty()) {
        QDir().mkpath(down);
        KV_File::set_path(KV_PATH_DOWNLOAD, ToKv(down));
    }
    std::vector<KV_String> session;
    for (const QString& folder : {SettingsEnv().runtime, SettingsEnv().tmp}) {
        if (!folder.isEmpty()) {
            session.push_back(ToKv(folder));
        }
    }
    KV_FileManStdOpts::set_session_folders(std::move(session));

    // 13.
    QString failed;
    const QString tmp = PrivateTmp(SettingsEnv(), failed);
    if (tmp.isEmpty()) {
        report(InvalidPath(failed));
        return false;
    }
    KV_File::set_path(KV_PATH_SYS_TMP, ToKv(tmp));
    return true;
}

void RemovePrivateTmp()
{
    std::lock_guard<std::mutex> guard(tmp_lock);
    if (!tmp_made.isEmpty()) {
        rmdir(tmp_made.toUtf8().constData());
        tmp_made.clear();
    }
}
