// The jisiba collector: the signed survey list of one partner account, with the quota sent at every pass.
#include "sources/platform.h"

namespace qm {

namespace {

PlatformDescriptor describe() {
    using K = PublishKey;
    PlatformDescriptor d;
    d.platform = "jisiba";
    d.source_key = "jisiba";
    d.display_name = "集思吧";
    d.tab = "集思吧";

    d.start_button = "按钮_启动_集思吧";
    d.resend_button = "按钮_重发_集思吧";
    d.exclude_button = "按钮_排除_集思吧";
    d.time_label = "标签42";
    d.boxes = {{"标签39", "渠道ID:", "编辑框_集思吧_id", 140, false, "集思吧", "id"},
               {"标签40", "Key:", "编辑框_集思吧_key", 180, true, "集思吧", "key"}};
    d.list = {"超级列表框10", 64, {"序号", "项目编号", "项目标题", "价格", "发布价格", "VIP价格", "数量", "发布状态"}, 7};
    d.exclude_clears_check = true;
    d.settings = {true, "分组框13", "集思吧", 525, 147, "分组框20", "集思吧", "组合框5", 576, "分组框23", "集思吧 [JS]", 16, 101};

    d.key_order = {K::Title, K::Money, K::VipMoney, K::adTask_Url, K::OnlyId, K::sign, K::number, K::tag, K::adtasktype};
    d.quota_update = true;
    return d;
}

}  // namespace

const PlatformDescriptor& jisiba_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
