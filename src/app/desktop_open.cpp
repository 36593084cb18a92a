#include "app/desktop_open.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <csignal>

#include "app/message_boxes.h"
#include "base/audit_log.h"
#include "net/encoding.h"

namespace qm {

namespace {

void report_failure(const QPointer<QWidget>& parent, const QString& target, const QString& reason) {
    const QString text = open_failure_text(target, reason);
    audit("message", text.toStdString());
    show_selectable_information(parent.data(), text);
}

// Starts the opener with target: its input from /dev/null, its output and errors the program's
// own, no signal blocked and SIGPIPE at its default (whatever the program blocks or ignores). The
// errno of a start that failed (no opener on PATH, not executable), 0 when it runs as pid.
//
// posix_spawnp rather than QProcess: Qt's QProcess starts its child with a raw clone() that shares
// the parent's memory, which ThreadSanitizer cannot follow; it then takes the program for the
// child of a multi-threaded fork and kills it at the next thread it starts. A spawn is a plain
// vfork and exec to it, as to the kernel.
int spawn_opener(const QString& target, pid_t& pid) {
    QByteArray program = QByteArray(kDesktopOpener);
    QByteArray argument = QFile::encodeName(target);
    char* argv[] = {program.data(), argument.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int error = posix_spawnp(&pid, program.constData(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// Watches one started opener on the window's thread until it ends, then tells how it ended and
// deletes itself. Its end is seen on a pidfd, without a thread; where the kernel has none, by a
// look every 100 ms. One still running when the program exits is left to run.
class OpenerWatch final : public QObject {
public:
    OpenerWatch(pid_t pid, std::function<void(int status, bool known)> ended)
        // The system call itself: Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage.
        : pid_(pid), ended_(std::move(ended)), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {
        if (pidfd_ >= 0) {
            auto* notifier = new QSocketNotifier(pidfd_, QSocketNotifier::Read, this);
            QObject::connect(notifier, &QSocketNotifier::activated, this, [this] { look(); });
        } else {
            auto* timer = new QTimer(this);
            QObject::connect(timer, &QTimer::timeout, this, [this] { look(); });
            timer->start(100);
        }
    }
    ~OpenerWatch() override {
        if (pidfd_ >= 0) {
            ::close(pidfd_);
        }
    }
    OpenerWatch(const OpenerWatch&) = delete;
    OpenerWatch& operator=(const OpenerWatch&) = delete;

private:
    void look() {
        if (finished_) {
            return;
        }
        int status = 0;
        const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
        if (reaped == 0) {
            return;  // still running
        }
        // -1: reaped elsewhere (SIGCHLD ignored, say): how it ended is not known.
        finished_ = true;
        ended_(status, reaped == pid_);
        deleteLater();
    }

    pid_t pid_;
    std::function<void(int status, bool known)> ended_;
    int pidfd_;
    bool finished_ = false;
};

}  // namespace

QString open_failure_text(const QString& target, const QString& reason) {
    return QStringLiteral("无法打开（%1）：\n%2").arg(reason, target);
}

void open_on_desktop(QWidget* parent, const QString& target, const std::function<void(bool opened)>& done) {
    // Not a child of the window: an opener that runs the browser in the foreground must not be
    // killed when the window closes.
    QPointer<QWidget> owner(parent);
    const QString opener = QString::fromUtf8(kDesktopOpener);
    pid_t pid = 0;
    if (spawn_opener(target, pid) != 0) {
        // Told once the caller has returned, as an opener's end is.
        QTimer::singleShot(0, [=] {
            report_failure(owner, target, QStringLiteral("%1 无法启动").arg(opener));
            if (done) {
                done(false);
            }
        });
        return;
    }
    new OpenerWatch(pid, [=](int status, bool known) {
        const bool crashed = known && !WIFEXITED(status);
        const int exit_code = known && WIFEXITED(status) ? WEXITSTATUS(status) : 0;
        if (crashed) {
            report_failure(owner, target, QStringLiteral("%1 异常结束").arg(opener));
        } else if (exit_code != 0) {
            report_failure(owner, target, QStringLiteral("%1 退出码 %2").arg(opener).arg(exit_code));
        }
        if (done) {
            done(!crashed && exit_code == 0);
        }
    });
}

void open_on_desktop(QWidget* parent, const std::filesystem::path& path) {
    open_on_desktop(parent, QString::fromStdString(path.string()));
}

}  // namespace qm
