#ifndef KV_TESTS_APP_SUPPORT_KV_SCALE_H
#define KV_TESTS_APP_SUPPORT_KV_SCALE_H

// A test that checks what a window shows at a scale factor runs itself
// again with QT_SCALE_FACTOR set (the scale of a running QApplication
// cannot change), on an offscreen screen of the same logical size at every
// scale (800 x 600 unless the test says, so 1600 x 1200 device pixels at
// scale 2); the child sees KV_SCALE_CHILD and does the checks. Its pictures go to
// <build folder>/screenshots/<folder>/<scale>x-<name>.png, to be looked at.

#include "support/kv_childenv.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

namespace kvtest {

// The scales the windows are checked at.
inline const char* const kScales[] = {"1", "2"};

// In the child that a RunAtScale started.
inline bool InScaleChild()
{
    return qEnvironmentVariableIsSet("KV_SCALE_CHILD");
}

// The child's scale factor as given ("1", "2").
inline QString ChildScale()
{
    return qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
}

// Runs the test `filter` of this program again with QT_SCALE_FACTOR
// `scale` on a screen of `screen` logical pixels; checks that it ended well
// within `ms` and that one test ran there and passed.
inline void RunAtScale(const char* scale, const char* filter, QSize screen = QSize(800, 600),
                       int ms = 120000)
{
    const int factor = QString::fromLatin1(scale).toInt();
    const QString conf = QStringLiteral(KV_TEST_BUILD_DIR "/offscreen-%1x-%2x%3.json")
                             .arg(QString::fromLatin1(scale))
                             .arg(screen.width())
                             .arg(screen.height());
    QFile file(conf);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("{\"screens\": [{\"name\": \"OffscreenScreen\", \"x\": 0, \"y\": 0, "
                              "\"width\": %1, \"height\": %2, \"logicalDpi\": 96, "
                              "\"logicalBaseDpi\": 96, \"dpr\": 1}]}\n")
                   .arg(screen.width() * factor)
                   .arg(screen.height() * factor)
                   .toUtf8());
    file.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KV_SCALE_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + conf);
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
    RunTestInChild(env, QString::fromLatin1(filter), ms);
}

// Saves what `w` draws as screenshots/<folder>/<scale>x-<name>.png under
// the build folder; false when it cannot be written.
inline bool SaveShot(QWidget& w, const QString& folder, const QString& name)
{
    const QString dir = QStringLiteral(KV_TEST_BUILD_DIR "/../../screenshots/") + folder;
    if (!QDir().mkpath(dir)) {
        return false;
    }
    return w.grab().save(dir + QStringLiteral("/%1x-%2.png").arg(ChildScale(), name), "PNG");
}

} // namespace kvtest

#endif
