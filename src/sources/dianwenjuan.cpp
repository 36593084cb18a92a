// The dianwenjuan collector: scrapes the web panel after a login and keeps its own record file instead of table task.
#include "sources/platform.h"

namespace qm {

namespace {

PlatformDescriptor describe() {
    using K = PublishKey;
    PlatformDescriptor d;
    d.platform = "dianwenjuan";
    d.source_key = "dwj";
    d.display_name = "点问卷";
    d.tab = "点问卷";

    d.start_button = "按钮_启动_点问卷";
    d.resend_button = "按钮_重发_点问卷";
    d.exclude_button = "按钮_排除_点问卷";
    d.time_label_rule = TimeLabelRule::ByPlatform;
    d.boxes = {{"标签4", "账号:", "编辑框_获取账号1", 140, false, "点问卷", "账号"},
               {"标签3", "密码:", "编辑框_获取密码1", 120, true, "点问卷", "密码"}};
    d.list = {"超级列表框2", 64, {"序号", "项目编号", "项目标题", "价格", "开始日期", "链接", "项目攻略"}, -1};
    d.has_manual_actions = false;
    d.start_clears_list = true;
    d.settings = {true, "分组框12", "点问卷", 15, 103, "分组框17", "点问卷", "组合框8", 176, "分组框22", "点问卷 [D]", 256, 52};

    d.key_order = {K::Title, K::Money, K::VipMoney, K::adTask_Url, K::OnlyId, K::OverTime, K::sign, K::listcontent, K::tag};
    d.publisher = PublisherKind::RecordFile;
    d.row_timing = RowTiming::BeforePublish;
    return d;
}

}  // namespace

const PlatformDescriptor& dianwenjuan_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
