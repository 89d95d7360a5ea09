#include "shell/kivrelmain.h"

#include "core/appimages.h"
#include "core/versioninfo.h"
#include "shell/kivrelapp.h"
#include "startup/starthooks.h"

#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kUsage[] =
    "Usage: kivrel [COMMAND [ARGUMENT...]]\n"
    "Transfers files between this computer and FTP, FTPS, SFTP and HTTP/WebDAV servers.\n"
    "\n"
    "Without a command the program starts, or brings its running copy forward.\n"
    "A command goes to the running copy, or to the copy it starts:\n"
    "  REG ADDRESS          add the document at ADDRESS to its server's data source\n"
    "  CP SOURCE [TARGET]   ask to copy SOURCE (an address or a path) to TARGET, or to\n"
    "                       a place you choose\n"
    "\n"
    "Options:\n"
    "  -h, --help           show this text and exit\n"
    "  -v, --version        show the version and exit\n"
    "\n"
    "Kivrel needs a graphical session (X11 or Wayland); without one, run it under xvfb-run.\n";

const char kNoDisplay[] = "kivrel: needs a graphical session (X11 or Wayland), and none was "
                          "found; start it from a desktop session or under xvfb-run.\n";

QtMessageHandler previous_handler = nullptr;

// While the application object connects to the display: a platform that
// cannot start is a missing graphical session, said in one line, rather
// than Qt's advice to reinstall and an abort. The platform plugins' own
// complaints before it are left out; every other message goes on.
void StartingMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        std::fputs(kNoDisplay, stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (context.category != nullptr && std::strncmp(context.category, "qt.qpa.", 7) == 0) {
        return;
    }
    if (previous_handler != nullptr) {
        previous_handler(type, context, text);
    }
}

// -h/--help and -v/--version answer on the terminal without starting the
// program or reaching a running copy; any other argument that starts with
// "-" is refused there (usage on standard error, exit 2), never handed to a
// running copy as a command. True with the exit code when one of these was
// given.
bool TerminalOption(int argc, char** argv, int& code)
{
    if (argc < 2) {
        return false;
    }
    const auto is = [&](const char* a, const char* b) {
        return std::strcmp(argv[1], a) == 0 || std::strcmp(argv[1], b) == 0;
    };
    if (is("-h", "--help")) {
        std::fputs(kUsage, stdout);
        code = 0;
        return true;
    }
    if (is("-v", "--version")) {
        const QByteArray version = FormatVersion(kv_program_version_block.product_version).toUtf8();
        std::printf("kivrel %s\n", version.constData());
        code = 0;
        return true;
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "kivrel: unrecognized option '%s'\n", argv[i]);
            std::fputs(kUsage, stderr);
            code = 2;
            return true;
        }
    }
    return false;
}

} // namespace

int KivrelMain(int argc, char** argv)
{
    int code = 1;
    if (TerminalOption(argc, argv, code)) {
        return code;
    }
    previous_handler = qInstallMessageHandler(StartingMessage);
    CKivrelApp app(argc, argv);
    qInstallMessageHandler(previous_handler);
    // The program lives in the tray and the control window, which is a tool
    // window: closing a dialog or the tips must not end it.
    app.setQuitOnLastWindowClosed(false);
    if (app.InitInstance()) {
        code = app.exec();
    } else if (ForwardedToRunningInstance()) {
        code = 0;
    }
    const int exit_code = app.ExitInstance();
    return code != 0 ? code : exit_code;
}
