// The paneland collector: the project list of one media id.
#include "sources/platform.h"

namespace qm {

namespace {

PlatformDescriptor describe() {
    using K = PublishKey;
    PlatformDescriptor d;
    d.platform = "paneland";
    d.source_key = "paneland";
    d.display_name = "paneland";
    d.tab = "paneland";

    d.start_button = "按钮_启动_paneland";
    d.resend_button = "按钮_重发_paneland";
    d.exclude_button = "按钮_排除_paneland";
    d.time_label = "标签63";
    d.boxes = {{"标签62", "MID：", "编辑框_paneland_mid", 200, false, "paneland", "mid"}};
    d.list = {"超级列表框11", 64, {"序号", "项目编号", "项目标题", "调查用时", "适用平台", "地区", "开始日期", "发布状态"}, 7};
    d.resend_clears_check = true;
    d.settings = {true, "分组框1", "paneland", 14, 192, "分组框24", "paneland", "组合框10", 656, "分组框30", "paneland [PL]", 136, 101};

    d.key_order = {K::Title, K::Money, K::VipMoney, K::adTask_Url, K::OnlyId, K::sign, K::vestingurl, K::tag, K::listcontent, K::adtasktype, K::effectivetime};
    return d;
}

}  // namespace

const PlatformDescriptor& paneland_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
