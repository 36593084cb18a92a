// The window in a sandbox run, set up as `quenmarkv --sandbox` sets it up: 登录 links the sandbox
// website, one 启动 brings the platform's sample surveys as rows, and 沙盒网站 opens the website's page.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "app/sandbox_run.h"
#include "base/settings_by_name.h"
#include "net/encoding.h"
#include "net/http_tls.h"
#include "sandbox/sandbox.h"
#include "window_fixture.h"

namespace qm::test {
using sandbox::SiteRequest;
using sandbox::SiteTask;

namespace {

QString u(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())); }

class SandboxWindowTest : public WindowTest {
protected:
    // The base teardown runs first, while the sandbox run still exists, and the run is released
    // after it. The CA file is set back last because a free function sets it outside the fixture,
    // so it would not be undone when the fixture goes.
    void TearDown() override {
        WindowTest::TearDown();
        run_.reset();
        set_http_ca_file_for_tests("");
    }

    // Stays null in a test that starts no sandbox. Resetting a null pointer does nothing, so
    // TearDown serves both kinds of test.
    std::unique_ptr<SandboxRun> run_;
};

TEST_F(SandboxWindowTest, LoginThenOneStartShowsThePlatformsSurveysAndTheButtonOpensTheWebsite) {
    std::string error;
    run_ = SandboxRun::start(dir_.path(), &error);
    ASSERT_NE(run_, nullptr) << error;
    // The window is built by hand here because start_up needs this run's page address and has to
    // leave out the update check.
    window_ = std::make_unique<MainWindow>();
    ASSERT_TRUE(window_->start_up({.check_for_update = false, .sandbox_page = run_->website_url()}));
    EXPECT_TRUE(window_->windowTitle().endsWith(u("沙盒")));
    EXPECT_EQ(find<QLineEdit>("编辑框_网站域名")->text(), QString::fromStdString(run_->sandbox().website().domain()));

    // 启动 is pressed only once the login button has gone, which the test takes as the sign that the
    // site is linked.
    find<QPushButton>("按钮_通信")->click();
    ASSERT_TRUE(wait_until([&] { return find<QWidget>("按钮_通信")->isHidden(); }));
    find<QPushButton>("按钮_启动_tctask")->click();

    const auto surveys = run_->sandbox().surveys("tctask");
    auto* list = find<QTreeWidget>("超级列表框6");
    // The label's text is awaited before the rows are counted, so the count is not taken as soon
    // as the first row appears.
    ASSERT_TRUE(wait_until([&] { return !find<QLabel>("标签28")->text().isEmpty(); }));
    ASSERT_EQ(list->topLevelItemCount(), static_cast<int>(surveys.size()));
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        SCOPED_TRACE(i);
        const auto* row = list->topLevelItem(i);
        EXPECT_EQ(row->text(1), QString::fromStdString(surveys[static_cast<std::size_t>(i)].id));
        // Column 1 keeps the survey's own id, while the name in column 2 gets a prefix: a survey
        // named X shows as "[TC] X".
        EXPECT_EQ(row->text(2), u("[TC] " + surveys[static_cast<std::size_t>(i)].name));
        EXPECT_EQ(row->text(11), u("已发"));
    }
    const auto tasks = run_->sandbox().website().tasks();
    ASSERT_EQ(tasks.size(), surveys.size());
    for (const SiteTask& task : tasks) {
        EXPECT_EQ(task.platform, "tctask");
        EXPECT_FALSE(task.paused);
    }
    // The category the sandbox bound tctask to goes with each task.
    const auto published = run_->sandbox().website().requests_of(SiteRequest::Kind::Publish);
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published[0].field("adtasktype"), read_setting("tctask", "分类"));

    OpenerStandIn opener(0);
    auto* button = find<QPushButton>("按钮_沙盒网站");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isHidden());
    button->click();
    ASSERT_TRUE(wait_until([&] { return !opener.opened().empty(); }));
    // The expected text is one address and one line break, so a second recorded opening would fail
    // the comparison.
    EXPECT_EQ(opener.opened(), run_->website_url() + "\n");
}

TEST_F(SandboxWindowTest, TheOperatorsOwnWindowHasNoSandboxButton) {
    open_window();
    ASSERT_TRUE(started_);
    EXPECT_TRUE(find<QWidget>("按钮_沙盒网站")->isHidden());
    EXPECT_FALSE(window_->windowTitle().contains(u("沙盒")));
}

}  // namespace
}  // namespace qm::test
