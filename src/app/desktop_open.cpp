#include "app/desktop_open.h"

#include <QPointer>
#include <QProcess>
#include <QWidget>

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

}  // namespace

QString open_failure_text(const QString& target, const QString& reason) {
    return QStringLiteral("无法打开（%1）：\n%2").arg(reason, target);
}

void open_on_desktop(QWidget* parent, const QString& target, const std::function<void(bool opened)>& done) {
    // Not a child of the window: an opener that runs the browser in the foreground must not be
    // killed when the window closes. It deletes itself when it ends; one still running at exit is
    // left to run.
    auto* process = new QProcess();
    process->setProgram(QString::fromUtf8(kDesktopOpener));
    process->setArguments({target});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    QPointer<QWidget> owner(parent);
    const QString opener = QString::fromUtf8(kDesktopOpener);
    // FailedToStart is the one error after which finished never comes; a crash is told by finished.
    QObject::connect(process, &QProcess::errorOccurred, process, [=](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            report_failure(owner, target, QStringLiteral("%1 无法启动").arg(opener));
            if (done) {
                done(false);
            }
            process->deleteLater();
        }
    });
    QObject::connect(process, &QProcess::finished, process, [=](int exit_code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit) {
            report_failure(owner, target, QStringLiteral("%1 异常结束").arg(opener));
        } else if (exit_code != 0) {
            report_failure(owner, target, QStringLiteral("%1 退出码 %2").arg(opener).arg(exit_code));
        }
        if (done) {
            done(status == QProcess::NormalExit && exit_code == 0);
        }
        process->deleteLater();
    });
    process->start();
}

void open_on_desktop(QWidget* parent, const std::filesystem::path& path) {
    open_on_desktop(parent, QString::fromStdString(path.string()));
}

}  // namespace qm
