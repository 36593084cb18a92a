#pragma once
// The window's side of the Page interface. Controls are found by objectName; texts are converted
// between the system's UTF-8 texts and QString at this boundary. A call from a worker is carried to the window's thread
// and the worker waits for it; a call on the window's thread runs at once. Once the window has
// begun to close, calls from workers return at once with empty results, so a worker never waits
// for a window thread that is busy joining it.
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/log_pane.h"
#include "app/page.h"

class QTreeWidget;
class QTreeWidgetItem;
class QComboBox;
class QThread;

namespace qm {

class QtPage final : public Page {
public:
    // window: the widget whose children (by objectName) this page addresses. Must be created on
    // the window's thread; the control index is built from the children that exist then and
    // refreshed when a name is not found.
    explicit QtPage(QWidget* window);
    ~QtPage() override;

    void clear_rows(std::string_view list) override;
    int add_row(std::string_view list, const std::vector<std::string>& cells) override;
    int row_count(std::string_view list) override;
    std::string cell_text(std::string_view list, int row, int column) override;
    void set_cell_text(std::string_view list, int row, int column, std::string_view text) override;
    bool is_checked(std::string_view list, int row) override;
    void set_checked(std::string_view list, int row, bool checked) override;

    std::string text(std::string_view control) override;
    void set_text(std::string_view control, std::string_view text) override;
    int combo_value(std::string_view combo, int fallback = 0) override;

    void set_tooltip(std::string_view control, std::string_view text) override;
    // Posted without waiting; the window shows the text of its current page (on_progress_changed).
    void show_pass_progress(std::string_view list, std::string_view text) override;
    void set_visible(std::string_view control, bool visible) override;
    void set_enabled(std::string_view control, bool enabled) override;

    bool write_row_status(std::string_view list, int row, std::string_view pid, int column, std::string_view text,
                          bool clear_check) override;
    void show_message(std::string_view text) override;
    void show_picture(std::string_view control, const std::string& bytes) override;
    // The operator read the picture shown beside the code box and typed its code there.
    std::optional<std::string> ask_code(std::string_view code_box, std::string_view picture_control,
                                        const std::function<std::string()>& fetch_picture) override;

    // Runs fn on the window's thread and waits for it; false when it did not run because the
    // window is closing (or gone).
    bool run_on_window(const std::function<void()>& fn);
    // Runs fn on the window's thread after the calls and posts queued before it, without waiting
    // (on the window's thread: at once). Dropped once the window is closing.
    void post_to_window(std::function<void()> fn);
    // Appends a row (its cells) to a list, from any thread, without waiting (on the window's
    // thread: at once). The row goes in after every call and post queued before it and before
    // every one queued after it. Rows of one list queued one after the other (rows of other lists
    // between them aside) form a batch that goes into the list a step of rows at a time, with the
    // window's other work between two steps.
    void post_row(std::string_view list, const std::vector<std::string>& cells);
    // Appends a log line (with its own line ending) of platform (its runner's name, "" for none)
    // to 日志, from any thread, without waiting; lines reach the pane in batches.
    void post_log(std::string platform, std::string text, LogKind kind);
    // From now on calls from workers return at once; workers waiting for a call are released.
    // Window thread only.
    void begin_close();
    bool closing() const;

    // The progress text of a page's list ("" when none). Window thread only.
    QString pass_progress(std::string_view list) const;
    // Runs on the window's thread after a progress text changed.
    void on_progress_changed(std::function<void()> callback);

    // The control by its UTF-8 name, or nullptr. Window thread only.
    QWidget* control(std::string_view name);
    template <class T>
    T* control_as(std::string_view name) {
        return qobject_cast<T*>(control(name));
    }

private:
    struct Call;
    class Pump;
    void rebuild_index();
    // Window thread: runs the queued calls and appends the queued log lines, for a slice of time
    // at most; what is left waits for the next event, after the timers and paints due.
    void drain();
    void wake_locked();
    // A call or post (not a row) is queued: rows queued after it start batches of their own.
    void queue_call_locked(std::shared_ptr<Call> call);
    QTreeWidget* list_control(std::string_view name);
    // Window thread: appends rows to a list in one insertion.
    void insert_rows(std::string_view list, const QStringList* first, const QStringList* last);
    // Window thread: deletes a step of discarded_.
    void delete_discarded_step();
    // The log lines and progress texts posted since the last drain, shown.
    void show_posted(const std::vector<PostedLogLine>& lines,
                     const std::unordered_map<std::string, std::string>& progress);
    // Runs a call taken off the queue, unless its caller gave up on it, and releases its caller.
    void run_call(Call& call);

    QPointer<QWidget> window_;
    // Read by workers: fixed at construction; the window outlives every call (begin_close first).
    QObject* const context_;
    QThread* const window_thread_;
    std::unordered_map<std::string, QPointer<QWidget>> index_;

    // Work from other threads reaches the window's thread through these queues, guarded by mutex_,
    // and one posted event to pump_ that drains them.
    std::unique_ptr<Pump> pump_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::deque<std::shared_ptr<Call>> calls_;
    // list -> the batch in calls_ a row of that list joins: none once a call is queued after it.
    std::unordered_map<std::string, Call*> open_batches_;
    // Window thread: the calls a drain took off calls_ and has not run yet, first in line.
    std::deque<std::shared_ptr<Call>> taken_;
    // Window thread: rows taken out of their lists, not yet deleted.
    std::vector<QTreeWidgetItem*> discarded_;
    std::vector<PostedLogLine> log_lines_;
    std::unordered_map<std::string, std::string> progress_posted_;  // list -> text, guarded by mutex_
    std::unordered_map<std::string, QString> progress_;             // window thread
    std::function<void()> progress_changed_;
    bool wake_posted_ = false;
    bool closing_ = false;
};

}  // namespace qm
