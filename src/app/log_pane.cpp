#include "app/log_pane.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextCursor>

#include "app/qt_text.h"
#include "sources/platforms.h"

namespace qm {

namespace {

// The filter's item data of 只看失败; a platform's is its runner's name, 全部's is empty.
const char* const kOnlyFailures = "*failures*";

QString u(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())); }

}  // namespace

LogView::LogView(QWidget* parent, int kept_lines)
    : QPlainTextEdit(parent), kept_lines_(static_cast<std::size_t>(std::max(1, kept_lines))) {
    setReadOnly(true);
    // The pane shows no more lines than it keeps: a week of passes must not grow the window's memory.
    setMaximumBlockCount(kept_lines);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void LogView::attach_filter(QComboBox* filter) {
    filter->clear();
    filter->addItem(QStringLiteral("全部"), QString());
    for (const PlatformDescriptor* platform : all_platforms()) {
        filter->addItem(u(platform->display_name), u(platform->platform));
    }
    filter->addItem(QStringLiteral("只看失败"), QString::fromLatin1(kOnlyFailures));
    filter->setCurrentIndex(0);
    // Connected after the entries are filled and the first is selected, so that setup does not
    // trigger a rebuild. An index of -1 has no item data, which yields an empty filter and shows
    // everything.
    connect(filter, &QComboBox::currentIndexChanged, this, [this, filter](int index) {
        filter_ = filter->itemData(index).toString().toStdString();
        show_filtered();
    });
}

// A line posted without a platform passes under 全部, and under 只看失败 if it is a failure, but under
// no single platform.
bool LogView::shown(const Line& line) const {
    if (filter_.empty()) {
        return true;
    }
    if (filter_ == kOnlyFailures) {
        return line.failure;
    }
    return line.platform == filter_;
}

void LogView::append_lines(const std::vector<PostedLogLine>& lines) {
    QString shown_text;
    for (const PostedLogLine& posted : lines) {
        Line line{.platform = posted.platform, .text = to_qstring(posted.text)};
        line.text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // A failed request, a skipped pass, and the summary of a pass with failures.
        line.failure = posted.kind != LogKind::Note;
        if (shown(line)) {
            shown_text += line.text;
        }
        lines_.push_back(std::move(line));
        if (lines_.size() > kept_lines_) {
            lines_.pop_front();
        }
    }
    if (!shown_text.isEmpty()) {
        insert_at_end(shown_text);
    }
}

void LogView::insert_at_end(const QString& text) {
    // This is a copy of the widget's cursor. Moving it also drops the copy's selection, so the
    // insertion does not replace text the operator has selected.
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::show_filtered() {
    QString text;
    for (const Line& line : lines_) {
        if (shown(line)) {
            text += line.text;
        }
    }
    // Empties the widget only; lines_ stays as it was.
    clear();
    insert_at_end(text);
}

void LogView::copy_text() {
    const QString selected = textCursor().selectedText();
    // The selection, or every line shown when nothing is selected.
    QString text = selected.isEmpty() ? toPlainText() : selected;
    // Qt separates the lines of a selection with U+2029 instead of a newline, which other programs
    // would not take as a line break.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    QApplication::clipboard()->setText(text);
}

// The list is emptied along with the widget, otherwise the next change of filter would bring the
// lines back.
void LogView::clear_lines() {
    lines_.clear();
    clear();
}

QMenu* LogView::make_context_menu() {
    auto* menu = new QMenu(this);
    QAction* copy = menu->addAction(QStringLiteral("复制"));
    copy->setObjectName(QStringLiteral("动作_复制"));
    connect(copy, &QAction::triggered, this, [this] { copy_text(); });
    QAction* clear_all = menu->addAction(QStringLiteral("清空"));
    clear_all->setObjectName(QStringLiteral("动作_清空"));
    connect(clear_all, &QAction::triggered, this, [this] { clear_lines(); });
    menu->addSeparator();
    QAction* folder = menu->addAction(QStringLiteral("打开日志目录"));
    folder->setObjectName(QStringLiteral("动作_打开日志目录"));
    connect(folder, &QAction::triggered, this, [this] {
        // Calling an empty std::function throws, so the action does nothing until a callback is
        // set.
        if (open_folder_) {
            open_folder_();
        }
    });
    return menu;
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = make_context_menu();
    // popup returns while the menu is still open, so the menu must outlive this function. Without
    // this attribute each right click would leave another menu behind until the pane is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

}  // namespace qm
