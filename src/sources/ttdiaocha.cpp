// The ttdiaocha collector: logs in once to the JSONP interface, then cuts the offers out of each answer.
#include "sources/platform.h"

namespace qm {

namespace {

PlatformDescriptor describe() {
    using K = PublishKey;
    PlatformDescriptor d;
    d.platform = "ttdiaocha";
    d.source_key = "ttdc";
    d.display_name = "天天调查";
    d.tab = "天天调查";

    d.start_button = "按钮_启动_天天调查";
    d.resend_button = "按钮_重发_天天调查";
    d.exclude_button = "按钮_排除_天天调查";
    d.time_label = "标签33";
    d.boxes = {{"标签8", "账号:", "编辑框_天天账号", 140, false, "天天", "账号"},
               {"标签9", "密码:", "编辑框_天天密码", 120, true, "天天", "密码"}};
    d.list = {"超级列表框4", 64, {"序号", "项目ID", "项目标题", "调查ID", "价格", "发布价格", "VIP价格", "发布状态"}, 7};
    d.resend_clears_check = true;
    d.exclude_clears_check = true;
    d.settings = {true, "分组框11", "天天调查", 271, 103, "分组框19", "天天调查", "组合框3", 256, "分组框29", "天天调查 [T]", 376, 52};

    d.key_order = {K::Title, K::Money, K::VipMoney, K::adTask_Url, K::OnlyId, K::sign, K::tag, K::adtasktype};
    return d;
}

}  // namespace

const PlatformDescriptor& ttdiaocha_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
