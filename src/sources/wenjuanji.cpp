// The wenjuanji collector: the public survey list of one app id.
#include "sources/platform.h"

namespace qm {

namespace {

PlatformDescriptor describe() {
    using K = PublishKey;
    PlatformDescriptor d;
    d.platform = "wenjuanji";
    d.source_key = "wenjuanji";
    d.display_name = "问卷集";
    d.tab = "问卷集";

    d.start_button = "按钮_启动_问卷集";
    d.resend_button = "按钮_重发_问卷集";
    d.exclude_button = "按钮_排除_问卷集";
    d.time_label = "标签38";
    d.boxes = {{"标签19", "app_id:", "编辑框_问卷集_id", 268, false, "问卷集", "id"}};
    d.list = {"超级列表框9", 64, {"序号", "项目编号", "项目标题", "价格", "发布价格", "VIP价格", "发布状态"}, 6};
    d.exclude_clears_check = true;
    d.settings = {true, "分组框8", "问卷集", 271, 147, "分组框5", "问卷集", "组合框4", 496, "分组框25", "问卷集 [W]", 736, 52};

    d.key_order = {K::Title, K::Money, K::VipMoney, K::adTask_Url, K::OnlyId, K::sign, K::vestingurl, K::tag, K::adtasktype};
    return d;
}

}  // namespace

const PlatformDescriptor& wenjuanji_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
