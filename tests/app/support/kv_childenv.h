#ifndef KV_TESTS_APP_SUPPORT_KV_CHILDENV_H
#define KV_TESTS_APP_SUPPORT_KV_CHILDENV_H

// A copy of the program started by a test keeps its runtime, settings and
// data folders and its home in the test's own folder, so that it neither
// reads nor writes the account the tests run under.

#include "support/kv_testtools.h"

#include <QProcessEnvironment>
#include <QString>

namespace kvtest {

// Points the XDG folders (the system settings at `dir`/etc) and HOME of
// `env` below `dir`.
inline void SetPrivateDirs(QProcessEnvironment& env, const TempDir& dir)
{
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir / "run"));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir / "config"));
    env.insert("XDG_CONFIG_DIRS", QString::fromStdString(dir / "etc"));
    env.insert("XDG_DATA_HOME", QString::fromStdString(dir / "data"));
    env.insert("HOME", QString::fromStdString(dir.path()));
}

} // namespace kvtest

#endif
