// The chinesean collector: a captcha login, then the program list every minute with a join per program.
#include "sources/platform.h"

namespace qm {

namespace {

PlatformDescriptor describe() {
    using K = PublishKey;
    PlatformDescriptor d;
    d.platform = "chinesean";
    d.source_key = "chinesean";
    d.display_name = "中岸";
    d.tab = "中岸";

    d.start_button = "按钮_启动_中岸";
    d.resend_button = "按钮_重发_中岸";
    d.exclude_button = "按钮_排除_中岸";
    d.time_label = "标签27";
    d.boxes = {{"标签11", "账号:", "编辑框_中岸账号", 120, false, "中岸", "账号"},
               {"标签12", "密码:", "编辑框_中岸密码", 110, true, "中岸", "密码"},
               {"标签13", "网站ID:", "编辑框_中岸网站ID", 90, false, "中岸", "网站ID"},
               {"标签14", "验证码:", "编辑框_中岸验证码", 70, false, "", ""}};
    d.picture_box = "图片框_中岸验证码";
    d.picture_trigger = "编辑框_中岸验证码";
    d.list = {"超级列表框5", 64, {"序号", "ID", "名称", "原价", "币种", "描述", "发布价格", "发布价格vip", "发布状态"}, 8};
    d.resend_clears_check = true;
    d.settings = {true, "分组框10", "中岸", 527, 103, "分组框15", "中岸", "组合框6", 336, "分组框28", "中岸 [Z]", 496, 52};

    d.key_order = {K::Title, K::Money, K::VipMoney, K::adTask_Url, K::OnlyId, K::OverTime, K::sign, K::listcontent, K::tag, K::adtasktype, K::icon};
    return d;
}

}  // namespace

const PlatformDescriptor& chinesean_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
