// The meeduo collector: logs in at every pass and reads the paged activity table, a link page and a detail page per activity.
#include "sources/platform.h"

namespace qm {

namespace {

PlatformDescriptor describe() {
    using K = PublishKey;
    PlatformDescriptor d;
    d.platform = "meeduo";
    d.source_key = "meeduo";
    d.display_name = "meeduo";
    d.tab = "meeduo";

    d.start_button = "按钮_启动_meeduo";
    d.resend_button = "按钮_重发_meeduo";
    d.exclude_button = "按钮_排除_meeduo";
    d.time_label = "标签_meeduo更新时间";
    d.time_label_rule = TimeLabelRule::ByPlatform;
    d.boxes = {{"标签1", "账号：", "编辑框_meeduo账号", 160, false, "meeduo", "账号"},
               {"标签2", "密码：", "编辑框_meeduo密码", 120, true, "meeduo", "密码"}};
    d.list = {"超级列表框1", 64, {"N", "项目编号", "类别", "项目", "地区", "单价", "开始日期", "结束日期", "aid", "攻略", "返回"}, 10};
    d.exclude_clears_check = true;
    d.settings = {true, "分组框4", "Meeduo", 527, 59, "分组框18", "Meeduo", "组合框7", 96, "分组框21", "Meeduo [M]", 136, 52};

    d.key_order = {K::Title, K::Money, K::VipMoney, K::adTask_Url, K::OnlyId, K::OverTime, K::sign, K::listcontent, K::tag, K::adtasktype};
    d.failure_order = FailureOrder::MessageFirst;
    return d;
}

}  // namespace

const PlatformDescriptor& meeduo_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
