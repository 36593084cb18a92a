// The liujinbao collector: the task list of one keys/secret pair, read as JSON every minute.
#include "sources/platform.h"

namespace qm {

namespace {

PlatformDescriptor describe() {
    using K = PublishKey;
    PlatformDescriptor d;
    d.platform = "liujinbao";
    d.source_key = "liujinbao";
    d.display_name = "流金宝";
    d.tab = "流金宝";

    d.start_button = "按钮_启动_流金宝";
    d.resend_button = "按钮_重发_流金宝";
    d.exclude_button = "按钮_排除_流金宝";
    d.time_label = "标签32";
    d.boxes = {{"标签29", "keys:", "编辑框_流金宝keys", 180, false, "流金宝", "keys"},
               {"标签30", "secret:", "编辑框_流金宝secret", 180, true, "流金宝", "secret"}};
    d.list = {"超级列表框7", 64, {"序号", "项目编号", "项目标题", "价格", "发布价格", "VIP价格", "配额", "发布状态"}, 7};
    d.resend_clears_check = true;
    d.exclude_clears_check = true;
    d.settings = {true, "分组框9", "流金宝", 14, 147, "分组框16", "流金宝", "组合框9", 416, "分组框26", "流金宝 [P]", 616, 52};

    d.key_order = {K::Title, K::Money, K::VipMoney, K::adTask_Url, K::OnlyId, K::sign, K::tag, K::adtasktype};
    d.failure_order = FailureOrder::MessageFirst;
    return d;
}

}  // namespace

const PlatformDescriptor& liujinbao_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
