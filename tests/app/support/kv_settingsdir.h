#ifndef KV_TESTS_APP_SUPPORT_KV_SETTINGSDIR_H
#define KV_TESTS_APP_SUPPORT_KV_SETTINGSDIR_H

// The program's settings kept in a test's own folder, so that a test neither
// reads nor writes the settings of the account it runs under.

#include "core/settings.h"
#include "support/kv_testtools.h"

#include <QString>

namespace kvtest {

// The user's settings file `dir`/kivrel.conf and the temporary files in
// `dir`; nothing else of the settings environment is set.
inline void UseSettingsIn(const TempDir& dir)
{
    CSettingsEnv env;
    env.user_conf = QString::fromStdString(dir / "kivrel.conf");
    env.tmp = QString::fromUtf8(dir.c_str());
    SetSettingsEnv(env);
}

} // namespace kvtest

#endif
